/*
 * Builds the main window from top to bottom: a toolbar with the pair button, the problem banner,
 * then a splitter holding a one-item sidebar and the paired-devices view. User actions go straight
 * into AppModel. AppModel's objectDidChange drives redraw, which reads the model and sets the
 * spinner, the button's enabled state, the banner and the sidebar selection. redraw also runs once
 * at the end of construction, so the first look already matches the model.
 */
#include "HostMenuApp/Views/MainWindowView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>

#include "HostMenuApp/App/PreferencesPresenter.hpp"
#include "HostMenuApp/Support/L10n.hpp"
#include "HostMenuApp/ViewModels/AppModel.hpp"
#include "HostMenuApp/Views/PairedDevicesView.hpp"
#include "HostMenuApp/Views/ProgressSpinner.hpp"
#include "HostMenuApp/Views/Symbols.hpp"
#include "HostMenuApp/Views/ViewStyle.hpp"

namespace vemora {

namespace {
QString text(std::string_view key) { return QString::fromStdString(L10n::string(key)); }
}  // namespace

// What keeps the host from serving phones, above the main window's content: a
// missing permission, with the way to the settings window's Permissions tab, or
// the reason its start failed, which no setting mends.
class ProblemBanner : public QWidget {
 public:
  static constexpr int maximumLines = 2;

  explicit ProblemBanner(std::function<void()> reviewPermissions) {
    setAutoFillBackground(true);
    QPalette bar = palette();
    bar.setColor(QPalette::Window, bar.color(QPalette::AlternateBase));
    setPalette(bar);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->setSpacing(12);
    auto* symbol = new QLabel;
    symbol->setPixmap(
        Symbols::pixmap(Symbol::exclamationmarkTriangleFill, 16, ViewStyle::orange(), devicePixelRatioF()));
    message_ = new QLabel;
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    const QFont callout = ViewStyle::font(ViewStyle::TextStyle::callout);
    ViewStyle::apply(*message_, callout, palette().color(QPalette::WindowText));
    // A longer message is cut after its second line.
    message_->setMaximumHeight(maximumLines * QFontMetrics(callout).lineSpacing());
    review_ = new QPushButton(text("common_open_settings"));
    // The banner is the connection's context, so the callback stops being called once the banner
    // is destroyed.
    connect(review_, &QPushButton::clicked, this, std::move(reviewPermissions));
    layout->addWidget(symbol, 0, Qt::AlignVCenter);
    layout->addWidget(message_, 1, Qt::AlignVCenter);
    layout->addWidget(review_, 0, Qt::AlignVCenter);
  }

  void setProblem(const QString& message, bool reviewable) {
    // redraw calls this on every model change. Comparing first leaves the label untouched while
    // the message stays the same.
    if (message_->text() != message) message_->setText(message);
    // The settings button appears only for a permission problem. redraw passes false for a host
    // start failure.
    review_->setVisible(reviewable);
  }

 private:
  QLabel* message_ = nullptr;
  QPushButton* review_ = nullptr;
};

MainWindowView::MainWindowView(AppModel& appModel, QWidget* parent) : QWidget(parent), appModel_(appModel) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* toolbar = new QToolBar;
  toolbar->setMovable(false);
  // The detail's title, where the window's toolbar shows it.
  auto* title = new QLabel(text("paired_devices_title"));
  ViewStyle::apply(*title, ViewStyle::font(ViewStyle::TextStyle::headline), palette().color(QPalette::WindowText));
  title->setContentsMargins(8, 0, 0, 0);
  toolbar->addWidget(title);
  auto* spacer = new QWidget;
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  toolbar->addWidget(spacer);
  pairButton_ = new QToolButton;
  pairButton_->setIconSize(QSize(16, 16));
  pairButton_->setToolTip(text("pair_device"));
  pairButton_->setAccessibleName(text("pair_device"));
  // While the permissions are being checked the spinner stands in the button's place.
  auto* spinnerLayout = new QHBoxLayout(pairButton_);
  spinnerLayout->setContentsMargins(0, 0, 0, 0);
  pairSpinner_ = new ProgressSpinner(16);
  spinnerLayout->addWidget(pairSpinner_, 0, Qt::AlignCenter);
  toolbar->addWidget(pairButton_);
  layout->addWidget(toolbar);

  banner_ = new ProblemBanner([this] {
    // The problem kind is read before preparePermissionReview runs. When no permission is missing,
    // only the settings window is presented.
    const std::optional<PermissionKind> problem = appModel_.permissionProblemKind();
    appModel_.preparePermissionReview();
    // The desktop has no settings pane to send the user to: the permission is
    // checked again, and the Permissions tab says what is missing.
    if (problem) appModel_.requestPermission(*problem);
    PreferencesPresenter::present();
  });
  layout->addWidget(banner_);

  auto* split = new QSplitter(Qt::Horizontal);
  split->setChildrenCollapsible(false);
  sidebar_ = new QListWidget;
  sidebar_->setMinimumWidth(sidebarMinimumWidth);
  sidebar_->setFrameShape(QFrame::NoFrame);
  auto* pairedDevices =
      new QListWidgetItem(Symbols::icon(Symbol::iphone, palette().color(QPalette::Text)), text("paired_devices_title"));
  sidebar_->addItem(pairedDevices);
  split->addWidget(sidebar_);
  detail_ = new PairedDevicesView(appModel_);
  split->addWidget(detail_);
  // Stretch factor 1 on the detail gives it all the extra width when the window grows.
  split->setStretchFactor(1, 1);
  // The detail gets a far larger share than the sidebar, and sidebarMinimumWidth stops the sidebar
  // going under 180.
  split->setSizes({sidebarIdealWidth, 10000});
  layout->addWidget(split, 1);

  connect(pairButton_, &QToolButton::clicked, this,
          [this] { appModel_.setPairingCodeModalPresented(appModel_.refreshPairingCode()); });
  connect(sidebar_, &QListWidget::itemSelectionChanged, this, [this] {
    // The sidebar holds only the paired-devices item, so any selection maps to it, and an empty
    // selection maps to nullopt.
    appModel_.setSelectedSidebarItem(sidebar_->selectedItems().isEmpty()
                                         ? std::nullopt
                                         : std::optional<MainSidebarItem>(MainSidebarItem::pairedDevices));
  });
  connect(&appModel_, &AppModel::objectDidChange, this, [this] { redraw(); });
  redraw();
}

// Whether the spinner is hidden is the only record of which state is shown.
bool MainWindowView::pairButtonShowsSpinner() const { return !pairSpinner_->isHidden(); }

QWidget& MainWindowView::banner() const { return *banner_; }

void MainWindowView::redraw() {
  const PairingReadiness::State readiness = appModel_.pairingReadiness().state;
  const bool checking = readiness == PairingReadiness::State::checking;
  // Updates only when the checking state flips, or when no icon has been set yet. For example, on
  // going from checking to ready, the spinner hides and the plus icon comes back.
  if (checking != pairButtonShowsSpinner() || (!checking && pairButton_->icon().isNull())) {
    pairSpinner_->setVisible(checking);
    pairButton_->setIcon(checking ? QIcon() : Symbols::icon(Symbol::plus, palette().color(QPalette::ButtonText)));
  }
  // Enabled only in the ready state, so the button is also disabled while checking.
  pairButton_->setEnabled(readiness == PairingReadiness::State::ready);

  const std::optional<std::string> permissionProblem = appModel_.permissionProblemMessage();
  // A missing permission outranks a host start failure, and only the permission case offers the
  // settings button.
  const std::optional<std::string> problem = permissionProblem ? permissionProblem : appModel_.hostProblemMessage();
  banner_->setVisible(problem.has_value());
  if (problem) banner_->setProblem(QString::fromStdString(*problem), permissionProblem.has_value());

  const bool selected = appModel_.selectedSidebarItem() == MainSidebarItem::pairedDevices;
  // The model's selection shown, not written back.
  const QSignalBlocker quiet(sidebar_);
  sidebar_->item(0)->setSelected(selected);
}

}  // namespace vemora
