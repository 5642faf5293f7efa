/*
 * Builds the preferences window as a tab widget with three panes (general, network and
 * permissions), each a column of titled rows. Each pane and permission row subscribes to
 * objectDidChange and redraws from the model. User actions write to the model's settings,
 * preferences, lifecycle or permissions, and the resulting change refreshes the controls. Two
 * toggles go through a ConfirmationAlert first: the low-latency mouse toggle in both directions,
 * and turning discovery off. Until confirmed, the check box keeps showing the stored value. The
 * selected tab lives in the model and is mapped to tab indexes through tabOrder in both
 * directions.
 */
#include "HostMenuApp/Views/PreferencesView.hpp"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "HostMenuApp/Models/PermissionKind.hpp"
#include "HostMenuApp/Models/PermissionState.hpp"
#include "HostMenuApp/Support/L10n.hpp"
#include "HostMenuApp/ViewModels/AppModel.hpp"
#include "HostMenuApp/Views/ProgressSpinner.hpp"
#include "HostMenuApp/Views/Symbols.hpp"
#include "HostMenuApp/Views/ViewStyle.hpp"

namespace vemora {

namespace {

// Looks up a localised string by key.
QString text(std::string_view key) { return QString::fromStdString(L10n::string(key)); }

// The frame all three panes share: their rows from the top, with the same
// margins. Add the rows, then end the pane.
QVBoxLayout* settingsPaneContent(QWidget& pane) {
  // Installed on the pane itself, so rows added to it are reparented to the pane.
  auto* layout = new QVBoxLayout(&pane);
  layout->setSpacing(0);
  layout->setContentsMargins(34, 28, 34, 18);
  return layout;
}

// The final stretch pushes all rows to the top of the pane.
void endPane(QVBoxLayout& layout) { layout.addStretch(1); }

// A titled row: the title right-aligned in its column, the controls and their
// detail beside it.
QWidget* settingsRow(const QString& title, QWidget* content, QWidget* detail = nullptr) {
  // Created without a parent; adding it to a pane's layout reparents it.
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  auto* label = new QLabel(title);
  ViewStyle::apply(*label, ViewStyle::font(ViewStyle::TextStyle::callout, QFont::Medium),
                   label->palette().color(QPalette::WindowText));
  // A fixed width, so the titles of all rows line up in one column.
  label->setFixedWidth(128);
  // Level with the first line of the controls.
  label->setMinimumHeight(content->sizeHint().height());
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  layout->addWidget(label, 0, Qt::AlignTop);
  auto* controls = new QVBoxLayout;
  controls->setSpacing(5);
  // Aligned left, so the control keeps its natural width instead of filling the row.
  controls->addWidget(content, 0, Qt::AlignLeft);
  // The whole width, so that a wrapped detail keeps every line; its text starts
  // at the leading edge all the same.
  if (detail != nullptr) controls->addWidget(detail);
  layout->addLayout(controls, 1);
  return row;
}

// A failure beside the control it belongs to: plain text the user can select,
// shown only while there is one.
QLabel* problemLabel() {
  auto* label = new QLabel;
  ViewStyle::apply(*label, ViewStyle::font(ViewStyle::TextStyle::caption), ViewStyle::red());
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// No problem means empty text and a hidden label. Each caller's redraw runs this from the
// constructor, so the label starts hidden.
void showProblem(QLabel& label, const std::optional<std::string>& problem) {
  label.setVisible(problem.has_value());
  label.setText(QString::fromStdString(problem.value_or(std::string())));
}

void addDivider(QVBoxLayout& layout, int padding) {
  layout.addSpacing(padding);
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  layout.addWidget(line);
  layout.addSpacing(padding);
}

// An alert whose confirming button changes a setting; shown over `parent`'s
// window, one at a time. Either button, or closing it, dismisses it.
class ConfirmationAlert {
 public:
  explicit ConfirmationAlert(QWidget& parent) : parent_(parent) {}
  // box_ is a QPointer, so it is null once the box has been deleted; a box still open is deleted
  // with its owner.
  ~ConfirmationAlert() {
    if (box_) box_->deleteLater();
  }

  bool isPresented() const { return box_ != nullptr; }

  void present(const QString& title, const QString& message, const QString& confirmTitle,
               QMessageBox::ButtonRole confirmRole, std::function<void()> confirm) {
    // A second request while a box is open is ignored, so only one alert shows at a time.
    if (box_) return;
    auto* box = new QMessageBox(&parent_);
    // Window-modal: it blocks only the preferences window, and open() below returns at once.
    box->setWindowModality(Qt::WindowModal);
    box->setWindowTitle(text("app_name"));
    box->setTextFormat(Qt::PlainText);
    box->setText(title);
    box->setInformativeText(message);
    QPushButton* cancel = box->addButton(text("common_cancel"), QMessageBox::RejectRole);
    QPushButton* confirming = box->addButton(confirmTitle, confirmRole);
    // For a destructive change, Cancel is the default button, so Return does not confirm it. With
    // AcceptRole, Return confirms.
    box->setDefaultButton(confirmRole == QMessageBox::DestructiveRole ? cancel : confirming);
    box->setEscapeButton(cancel);
    // finished fires for either button and for closing the box. Only a click on the confirming
    // button counts; Escape maps to Cancel.
    QObject::connect(box, &QMessageBox::finished, box, [this, box, confirming, confirm = std::move(confirm)] {
      const bool confirmed = box->clickedButton() == confirming;
      // Cleared before confirm runs, so isPresented is already false and the next request can open
      // a new box.
      box_ = nullptr;
      box->deleteLater();
      if (confirmed) confirm();
    });
    box_ = box;
    box->open();
  }

 private:
  QWidget& parent_;
  QPointer<QMessageBox> box_;
};

class GeneralPreferencesPane : public QWidget {
 public:
  // The alert is parented to this pane's window for modality.
  explicit GeneralPreferencesPane(AppModel& appModel) : appModel_(appModel), lowLatencyMouseAlert_(*this) {
    QVBoxLayout* layout = settingsPaneContent(*this);

    openAtLogin_ = new QCheckBox(text("settings_open_at_login"));
    loginItemError_ = problemLabel();
    layout->addWidget(settingsRow(text("settings_startup_section"), openAtLogin_, loginItemError_));
    addDivider(*layout, 12);

    lowLatencyMouse_ = new QCheckBox(text("settings_faster_response"));
    layout->addWidget(settingsRow(text("settings_mouse_section"), lowLatencyMouse_));
    addDivider(*layout, 12);

    hostName_ = new QLineEdit;
    hostName_->setPlaceholderText(text("settings_computer_name"));
    hostName_->setAccessibleName(text("settings_computer_name"));
    hostName_->setFixedWidth(320);
    layout->addWidget(settingsRow(text("settings_computer_name"), hostName_));
    addDivider(*layout, 12);

    auto* showWelcome = new QPushButton(text("settings_show_welcome"));
    layout->addWidget(settingsRow(text("settings_welcome_section"), showWelcome));
    auto* openFolder = new QPushButton(text("settings_open_folder"));
    openFolderError_ = problemLabel();
    layout->addSpacing(8);
    layout->addWidget(settingsRow(text("settings_app_data_section"), openFolder, openFolderError_));
    endPane(*layout);

    // clicked() and textEdited() come from the user only, never from redraw().
    connect(openAtLogin_, &QCheckBox::clicked, this, [this](bool wanted) {
      // Redraws at once, so the box shows what isOpenAtLogin reports after the change, along with
      // any login-item error, rather than the raw click.
      appModel_.preferences().setOpenAtLogin(wanted);
      redraw();
    });
    connect(lowLatencyMouse_, &QCheckBox::clicked, this, [this](bool wanted) { requestLowLatencyMouse(wanted); });
    connect(hostName_, &QLineEdit::textEdited, this,
            [this](const QString& name) { appModel_.settings().setHostName(name.toStdString()); });
    connect(showWelcome, &QPushButton::clicked, this, [this] { showWelcomeAgain(); });
    connect(openFolder, &QPushButton::clicked, this, [this] { appModel_.preferences().openStateDirectory(); });
    connect(&appModel_, &AppModel::objectDidChange, this, [this] { redraw(); });
    redraw();
  }

 private:
  void redraw() {
    openAtLogin_->setChecked(appModel_.preferences().isOpenAtLogin());
    showProblem(*loginItemError_, appModel_.preferences().loginItemError());
    showProblem(*openFolderError_, appModel_.preferences().openStateDirectoryError());
    // The stored value, also while an alert waits for confirmation.
    lowLatencyMouse_->setChecked(appModel_.settings().lowLatencyMouseEnabled());
    // Text set by redraw does not emit textEdited, so this does not echo back into the settings.
    const QString hostName = QString::fromStdString(appModel_.settings().hostName());
    // Only when it differs, so that the cursor stays where the user types.
    if (hostName_->text() != hostName) hostName_->setText(hostName);
  }

  void requestLowLatencyMouse(bool wanted) {
    // The redraw right after puts the box back to the stored value while the alert asks.
    requestedLowLatencyMouseEnabled_ = wanted;
    redraw();
    const bool on = requestedLowLatencyMouseEnabled_;
    // Title, body and button wording all follow the requested direction.
    lowLatencyMouseAlert_.present(text(on ? "faster_response_on_title" : "faster_response_off_title"),
                                  text(on ? "faster_response_on_body" : "faster_response_off_body"),
                                  text(on ? "common_turn_on" : "common_turn_off"), QMessageBox::AcceptRole, [this, on] {
                                    // Stored in the settings and applied to the running host.
                                    appModel_.settings().setLowLatencyMouseEnabled(on);
                                    appModel_.lifecycle().setLowLatencyMouseEnabled(on);
                                  });
  }

  // The main window turns to the onboarding screens; this window stays as it is.
  void showWelcomeAgain() {
    // Clears both onboarding flags before moving to the welcome step.
    appModel_.settings().setHasCompletedOnboarding(false);
    appModel_.settings().setLocalNetworkPromptCompleted(false);
    appModel_.onboarding().setStep(OnboardingStep::welcome);
  }

  AppModel& appModel_;
  QCheckBox* openAtLogin_ = nullptr;
  QLabel* loginItemError_ = nullptr;
  QLabel* openFolderError_ = nullptr;
  QCheckBox* lowLatencyMouse_ = nullptr;
  QLineEdit* hostName_ = nullptr;
  bool requestedLowLatencyMouseEnabled_ = true;
  ConfirmationAlert lowLatencyMouseAlert_;
};

class NetworkPreferencesPane : public QWidget {
 public:
  explicit NetworkPreferencesPane(AppModel& appModel) : appModel_(appModel), disableMdnsAlert_(*this) {
    QVBoxLayout* layout = settingsPaneContent(*this);
    enableMdns_ = new QCheckBox(text("automatic_discovery_toggle"));
    layout->addWidget(settingsRow(text("automatic_discovery_section"), enableMdns_));
    endPane(*layout);
    connect(enableMdns_, &QCheckBox::clicked, this, [this](bool wanted) { requestMdns(wanted); });
    connect(&appModel_, &AppModel::objectDidChange, this, [this] { redraw(); });
    redraw();
  }

 private:
  // Reflects the stored setting, including reverting a click that is still awaiting confirmation.
  void redraw() { enableMdns_->setChecked(appModel_.settings().enableMdns()); }

  // On applies at once; off only once confirmed.
  void requestMdns(bool wanted) {
    if (wanted) {
      setMdnsEnabled(true);
      return;
    }
    redraw();
    // DestructiveRole, so Cancel is the default button for turning discovery off.
    disableMdnsAlert_.present(text("automatic_discovery_off_title"), text("automatic_discovery_off_body"),
                              text("common_turn_off"), QMessageBox::DestructiveRole, [this] { setMdnsEnabled(false); });
  }

  // Persisted and applied to the advertising, in that order.
  void setMdnsEnabled(bool enabled) {
    appModel_.settings().setEnableMdns(enabled);
    appModel_.lifecycle().setMdnsAdvertisingEnabled(enabled);
  }

  AppModel& appModel_;
  QCheckBox* enableMdns_ = nullptr;
  ConfirmationAlert disableMdnsAlert_;
};

// A permission state as an indicator and a word.
class PermissionStatusBadge : public QWidget {
 public:
  PermissionStatusBadge() {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    spinner_ = new ProgressSpinner(12);
    symbol_ = new QLabel;
    label_ = new QLabel;
    layout->addWidget(spinner_, 0, Qt::AlignVCenter);
    layout->addWidget(symbol_, 0, Qt::AlignVCenter);
    layout->addWidget(label_, 0, Qt::AlignVCenter);
  }

  // checking shows only the spinner. allowed shows a green check, and actionRequired an orange
  // triangle. Any other state keeps the secondary colour and the symbol's previous pixmap, which
  // is none at first.
  void setState(PermissionState state) {
    const QFont font = ViewStyle::font(ViewStyle::TextStyle::caption, QFont::Medium);
    spinner_->setVisible(state == PermissionState::checking);
    symbol_->setVisible(state != PermissionState::checking);
    QColor color = ViewStyle::secondary(palette());
    if (state == PermissionState::allowed) {
      color = ViewStyle::green();
      symbol_->setPixmap(Symbols::pixmap(Symbol::checkmarkCircleFill, 12, color, devicePixelRatioF()));
    } else if (state == PermissionState::actionRequired) {
      color = ViewStyle::orange();
      symbol_->setPixmap(Symbols::pixmap(Symbol::exclamationmarkTriangleFill, 12, color, devicePixelRatioF()));
    }
    ViewStyle::apply(*label_, font, color);
    label_->setText(QString::fromStdString(label(state)));
  }

 private:
  ProgressSpinner* spinner_ = nullptr;
  QLabel* symbol_ = nullptr;
  QLabel* label_ = nullptr;
};

class PermissionStatusRow : public QWidget {
 public:
  PermissionStatusRow(PermissionKind kind, AppModel& appModel) : kind_(kind), appModel_(appModel) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto* symbol = new QLabel;
    symbol->setFixedWidth(28);
    symbol->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // The kind picks the symbol: accessibility, or network for any other kind.
    symbol->setPixmap(Symbols::pixmap(kind == PermissionKind::accessibility ? Symbol::accessibility : Symbol::network,
                                      20, ViewStyle::secondary(palette()), devicePixelRatioF()));
    layout->addWidget(symbol, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* title = new QLabel(QString::fromStdString(vemora::title(kind)));
    ViewStyle::apply(*title, ViewStyle::font(ViewStyle::TextStyle::callout, QFont::DemiBold),
                     palette().color(QPalette::WindowText));
    auto* description = new QLabel(QString::fromStdString(settingsDescription(kind)));
    ViewStyle::apply(*description, ViewStyle::font(ViewStyle::TextStyle::caption), ViewStyle::secondary(palette()));
    description->setWordWrap(true);
    // What a request found missing, and what fixes it.
    guidance_ = problemLabel();
    texts->addWidget(title);
    texts->addWidget(description);
    texts->addWidget(guidance_);
    layout->addLayout(texts, 1);
    layout->addSpacing(18);

    auto* status = new QWidget;
    // A minimum width keeps the badge and button column steady as the state wording changes.
    status->setMinimumWidth(168);
    auto* statusLayout = new QVBoxLayout(status);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(8);
    badge_ = new PermissionStatusBadge;
    action_ = new QPushButton(text("common_open_settings"));
    statusLayout->addWidget(badge_, 0, Qt::AlignRight);
    statusLayout->addWidget(action_, 0, Qt::AlignRight);
    layout->addWidget(status, 0, Qt::AlignTop);

    // Asks the model to request this kind; the state change that follows redraws the row.
    connect(action_, &QPushButton::clicked, this, [this] { appModel_.requestPermission(kind_); });
    connect(&appModel_, &AppModel::objectDidChange, this, [this] { redraw(); });
    redraw();
  }

 private:
  void redraw() {
    const PermissionCoordinator& permissions = appModel_.permissions();
    const bool localNetwork = kind_ == PermissionKind::localNetwork;
    // Reads the state and message for this row's kind, either local network or accessibility.
    const PermissionState state = localNetwork ? permissions.localNetwork() : permissions.accessibility();
    badge_->setState(state);
    // The settings button shows only while the user must act.
    action_->setVisible(state == PermissionState::actionRequired);
    showProblem(*guidance_,
                localNetwork ? permissions.localNetworkErrorMessage() : permissions.accessibilityErrorMessage());
  }

  const PermissionKind kind_;
  AppModel& appModel_;
  QLabel* guidance_ = nullptr;
  PermissionStatusBadge* badge_ = nullptr;
  QPushButton* action_ = nullptr;
};

class PermissionsPreferencesPane : public QWidget {
 public:
  // appModel is passed on to the rows and not kept by the pane.
  explicit PermissionsPreferencesPane(AppModel& appModel) {
    QVBoxLayout* layout = settingsPaneContent(*this);
    layout->addWidget(new PermissionStatusRow(PermissionKind::accessibility, appModel));
    addDivider(*layout, 16);
    layout->addWidget(new PermissionStatusRow(PermissionKind::localNetwork, appModel));
    endPane(*layout);
  }
};

// Must match the addTab order in PreferencesView, since tab indexes are mapped through it.
constexpr PreferencesTab tabOrder[] = {PreferencesTab::general, PreferencesTab::network, PreferencesTab::permissions};

}  // namespace

PreferencesView::PreferencesView(AppModel& appModel, QWidget* parent) : QWidget(parent), appModel_(appModel) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, topPadding, 0, 0);
  tabs_ = new QTabWidget;
  // Fixed size, so switching tabs never resizes the window.
  tabs_->setFixedSize(tabViewWidth, tabViewHeight);
  tabs_->addTab(new GeneralPreferencesPane(appModel_), text("settings_general_tab"));
  tabs_->addTab(new NetworkPreferencesPane(appModel_), text("settings_network_tab"));
  tabs_->addTab(new PermissionsPreferencesPane(appModel_), text("settings_permissions_tab"));
  layout->addWidget(tabs_);
  // Also fires from setCurrentIndex in redraw, which writes back the same tab. The bounds check
  // drops -1 and any index outside tabOrder.
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
    if (index >= 0 && index < static_cast<int>(std::size(tabOrder))) {
      appModel_.setSelectedPreferencesTab(tabOrder[index]);
    }
  });
  connect(&appModel_, &AppModel::objectDidChange, this, [this] { redraw(); });
  redraw();
}

void PreferencesView::redraw() {
  const auto shown = std::find(std::begin(tabOrder), std::end(tabOrder), appModel_.selectedPreferencesTab());
  // The position of the model's tab in tabOrder is used as the tab index.
  const auto index = static_cast<int>(shown - std::begin(tabOrder));
  // Set only on a change, so redraw does not re-emit currentChanged on every model change.
  if (tabs_->currentIndex() != index) tabs_->setCurrentIndex(index);
}

}  // namespace vemora
