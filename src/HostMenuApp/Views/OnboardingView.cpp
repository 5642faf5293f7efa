/*
 * Shows the fixed-size onboarding window: the header, then a scrolling page with the hero tile,
 * title, message, a per-step content slot, the legal footer and the primary button. AppModel's
 * objectDidChange drives redraw. redraw takes a snapshot of the step and both permissions' states
 * and error messages, and rebuilds the screen only when that snapshot differs. The primary button,
 * Return/Enter and the header's close and back act by calling into AppModel or the window, and any
 * model change they cause comes back through redraw.
 */
#include "HostMenuApp/Views/OnboardingView.hpp"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "HostMenuApp/Services/TelemetryReporting.hpp"
#include "HostMenuApp/Support/L10n.hpp"
#include "HostMenuApp/ViewModels/AppModel.hpp"
#include "HostMenuApp/Views/OnboardingParts.hpp"
#include "HostMenuApp/Views/ViewStyle.hpp"
#include "TelemetryUI/OnboardingLegalFooter.hpp"

namespace vemora {
namespace {

// The same height as the header, so the page's minimum height is what remains of the window below
// it.
constexpr int kHeaderHeight = 56;

QString qt(const std::string& text) { return QString::fromStdString(text); }

struct StepTexts {
  const char* title;
  const char* message;
};

StepTexts stepTexts(OnboardingStep step) {
  switch (step) {
    case OnboardingStep::welcome:
      return {"onboarding_welcome_title", "onboarding_welcome_body"};
    case OnboardingStep::accessibility:
      return {"onboarding_mouse_keyboard_title", "onboarding_mouse_keyboard_body"};
    case OnboardingStep::localNetwork:
      return {"onboarding_nearby_devices_title", "onboarding_nearby_devices_body"};
    case OnboardingStep::finished:
      return {"onboarding_ready_title", "onboarding_ready_body"};
  }
  // Reached only by a value outside the four steps. L10n is then asked for an empty key.
  return {"", ""};
}

// The desktop has no per-application grant and no settings pane to open for
// either permission: the step's message says what the session must offer, and
// the request checks again.
std::string requestTitle() { return L10n::string("common_check_again"); }

// The primary button's title on a permission step: progress while checking, continue once allowed,
// otherwise the check-again request.
std::string permissionButtonTitle(PermissionState state) {
  switch (state) {
    case PermissionState::checking:
      return L10n::string("common_checking_progress");
    case PermissionState::allowed:
      return L10n::string("common_continue");
    case PermissionState::actionRequired:
      return requestTitle();
  }
  return {};
}

const char* kPrimaryButtonStyle =
    "QPushButton { background: palette(highlight); color: palette(highlighted-text); border: none;"
    " border-radius: 8px; padding: 8px 24px; font-weight: 600; }"
    "QPushButton:pressed { background: palette(dark); }"
    "QPushButton:disabled { background: palette(midlight); color: palette(mid); }";

}  // namespace

OnboardingView::OnboardingView(AppModel& appModel, TelemetryReporting& telemetry, QWidget* parent)
    : QWidget(parent), appModel_(appModel), telemetry_(telemetry) {
  // The window keeps the class's fixed width and height at all times.
  setFixedSize(width, height);
  setBackgroundRole(QPalette::Window);
  setAutoFillBackground(true);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  header_ = new OnboardingHeaderView([this] { closeWindow(); }, [this] { back(); }, this);
  layout->addWidget(header_);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* page = new QWidget(scroll);
  // The page fills at least the visible area, so the two expanding spacers centre the stack there.
  // A taller stack scrolls instead.
  page->setMinimumHeight(height - kHeaderHeight);
  auto* stack = new QVBoxLayout(page);
  stack->setContentsMargins(56, 0, 56, 36);
  stack->setSpacing(24);
  stack->addSpacerItem(new QSpacerItem(0, 12, QSizePolicy::Minimum, QSizePolicy::Expanding));

  hero_ = new OnboardingHeroIconView(page);
  stack->addWidget(hero_, 0, Qt::AlignHCenter);

  auto* texts = new QVBoxLayout();
  texts->setSpacing(10);
  title_ = new QLabel(page);
  title_->setTextFormat(Qt::PlainText);
  title_->setFont(ViewStyle::systemFont(34, QFont::Bold));
  title_->setAlignment(Qt::AlignCenter);
  title_->setWordWrap(true);
  message_ = new QLabel(page);
  message_->setTextFormat(Qt::PlainText);
  ViewStyle::apply(*message_, ViewStyle::font(ViewStyle::TextStyle::title3), ViewStyle::secondary(palette()));
  message_->setAlignment(Qt::AlignCenter);
  message_->setWordWrap(true);
  message_->setMaximumWidth(600);
  texts->addWidget(title_);
  // Centred between stretches rather than by alignment: an aligned item is laid
  // out at its preferred width, narrower than the width its height was measured
  // for, and the wrapped lines would be cut off.
  auto* messageRow = new QHBoxLayout();
  messageRow->addStretch(1);
  messageRow->addWidget(message_, 100);
  messageRow->addStretch(1);
  texts->addLayout(messageRow);
  stack->addLayout(texts);

  // An empty slot between the texts and the footer. showContent fills it for each step.
  contentSlot_ = new QVBoxLayout();
  stack->addLayout(contentSlot_);
  stack->addSpacerItem(new QSpacerItem(0, 10, QSizePolicy::Minimum, QSizePolicy::Expanding));

  footer_ =
      new OnboardingLegalFooter([&telemetry = telemetry_](const TelemetryEvent& event) { telemetry.record(event); },
                                TelemetryDeployment::current().legal, {}, page);
  stack->addWidget(footer_);

  primaryButton_ = new QPushButton(page);
  primaryButton_->setMinimumWidth(260);
  primaryButton_->setStyleSheet(kPrimaryButtonStyle);
  primaryButton_->setCursor(Qt::PointingHandCursor);
  // Clicks from the mouse, and from the animateClick in keyPressEvent, both arrive here.
  connect(primaryButton_, &QPushButton::clicked, this, [this] { handlePrimaryAction(); });
  stack->addWidget(primaryButton_, 0, Qt::AlignHCenter);

  scroll->setWidget(page);
  layout->addWidget(scroll);

  // Every model change triggers redraw. redraw itself skips the work when nothing it shows has
  // changed.
  connect(&appModel_, &AppModel::objectDidChange, this, &OnboardingView::redraw);
  redraw();
}

OnboardingView::~OnboardingView() = default;

std::string OnboardingView::primaryButtonTitle() const {
  const PermissionCoordinator& permissions = appModel_.permissions();
  switch (appModel_.onboarding().step()) {
    case OnboardingStep::welcome:
      return L10n::string("common_get_started");
    case OnboardingStep::accessibility:
      return permissionButtonTitle(permissions.accessibility());
    case OnboardingStep::localNetwork:
      return permissionButtonTitle(permissions.localNetwork());
    case OnboardingStep::finished:
      return L10n::string("onboarding_start_pairing_action");
  }
  return {};
}

// Only a permission step whose permission is still being checked disables the button.
bool OnboardingView::isPrimaryButtonDisabled() const {
  const PermissionCoordinator& permissions = appModel_.permissions();
  switch (appModel_.onboarding().step()) {
    case OnboardingStep::accessibility:
      return permissions.accessibility() == PermissionState::checking;
    case OnboardingStep::localNetwork:
      return permissions.localNetwork() == PermissionState::checking;
    case OnboardingStep::welcome:
    case OnboardingStep::finished:
      return false;
  }
  return false;
}

void OnboardingView::handlePrimaryAction() {
  // The model is checked again, since the button's enabled state dates from the last redraw.
  if (isPrimaryButtonDisabled()) return;
  const PermissionCoordinator& permissions = appModel_.permissions();
  switch (appModel_.onboarding().step()) {
    case OnboardingStep::welcome:
      appModel_.continueOnboarding();
      return;
    case OnboardingStep::accessibility:
      // The state at the moment of the press decides.
      if (permissions.accessibility() == PermissionState::allowed) {
        appModel_.continueOnboarding();
      } else {
        appModel_.requestPermission(PermissionKind::accessibility);
      }
      return;
    case OnboardingStep::localNetwork:
      if (permissions.localNetwork() == PermissionState::allowed) {
        appModel_.continueOnboarding();
      } else {
        appModel_.requestPermission(PermissionKind::localNetwork);
      }
      return;
    case OnboardingStep::finished:
      // The finished step hands over to AppModel, which ends onboarding and starts pairing in one
      // call.
      appModel_.finishOnboardingAndStartPairing();
      return;
  }
}

void OnboardingView::keyPressEvent(QKeyEvent* event) {
  // The primary button is the screen's default action.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // animateClick shows the press and emits clicked, which runs handlePrimaryAction. On a
    // disabled button, the key is still consumed.
    if (primaryButton_->isEnabled()) primaryButton_->animateClick();
    return;
  }
  QWidget::keyPressEvent(event);
}

void OnboardingView::redraw() {
  const OnboardingStep step = appModel_.onboarding().step();
  const PermissionCoordinator& permissions = appModel_.permissions();
  const Shown shown{step, permissions.accessibility(), permissions.localNetwork(),
                    permissions.accessibilityErrorMessage(), permissions.localNetworkErrorMessage()};
  // An unchanged snapshot returns early. This keeps content_ from being deleted and rebuilt on
  // unrelated model changes.
  if (shown_ == shown) return;
  shown_ = shown;

  header_->setStep(step);
  hero_->setStep(step);
  const StepTexts texts = stepTexts(step);
  title_->setText(qt(L10n::string(texts.title)));
  message_->setText(qt(L10n::string(texts.message)));
  showContent(step);
  footer_->setVisible(step == OnboardingStep::welcome);
  primaryButton_->setText(qt(primaryButtonTitle()));
  primaryButton_->setEnabled(!isPrimaryButtonDisabled());
}

void OnboardingView::showContent(OnboardingStep step) {
  // Deleting the old content also removes it from contentSlot_, so the slot never holds two
  // panels.
  delete content_;
  content_ = nullptr;
  const PermissionCoordinator& permissions = appModel_.permissions();
  // New content is parented to the scrolling page, the same parent the primary button has.
  QWidget* page = primaryButton_->parentWidget();
  switch (step) {
    // Welcome has no content, and content_ stays null until a later step.
    case OnboardingStep::welcome:
      return;
    case OnboardingStep::accessibility:
      content_ = makePermissionOnboardingPanel(PermissionKind::accessibility, permissions.accessibility(),
                                               permissions.accessibilityErrorMessage(), page);
      break;
    case OnboardingStep::localNetwork:
      content_ = makePermissionOnboardingPanel(PermissionKind::localNetwork, permissions.localNetwork(),
                                               permissions.localNetworkErrorMessage(), page);
      break;
    case OnboardingStep::finished:
      content_ = makeOnboardingFinishedSummary(permissions.accessibility(), permissions.localNetwork(), page);
      break;
  }
  contentSlot_->addWidget(content_, 0, Qt::AlignHCenter);
}

// Closes the top-level window this view sits in, not just the view.
void OnboardingView::closeWindow() { window()->close(); }

void OnboardingView::back() {
  // previous yields nothing on the first step, and then the step stays as it is.
  if (std::optional<OnboardingStep> previousStep = previous(appModel_.onboarding().step())) {
    appModel_.onboarding().setStep(*previousStep);
  }
}

}  // namespace vemora
