/*
 * Draws the parts the onboarding screens are built from: sliding step dots, the round header
 * button, the header holding both, the hero tile, and the permission rows and cards. The header
 * owns its button, dots and checkmark, and its setStep updates all three together. The factory
 * functions build a new widget tree on each call, parented to the given widget, for the caller to
 * place and later delete.
 */
#include "HostMenuApp/Views/OnboardingParts.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>

#include "HostMenuApp/Support/L10n.hpp"
#include "HostMenuApp/Views/ProgressSpinner.hpp"
#include "HostMenuApp/Views/ViewStyle.hpp"

namespace vemora {
namespace {

// The width and height of a dot at rest, in pixels.
constexpr int kDot = 7;
// The width of the capsule at the active position.
constexpr int kActiveDot = 22;
constexpr int kDotSpacing = 7;
// Same value as OnboardingView's own header constant, which sizes the page below the header.
constexpr int kHeaderHeight = 56;
constexpr int kPanelWidth = 430;

QString qt(const std::string& text) { return QString::fromStdString(text); }

QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

Symbol heroSymbol(OnboardingStep step) {
  switch (step) {
    case OnboardingStep::welcome:
      return Symbol::handTap;
    case OnboardingStep::accessibility:
      return Symbol::accessibility;
    case OnboardingStep::localNetwork:
      return Symbol::network;
    case OnboardingStep::finished:
      return Symbol::checkmarkCircleFill;
  }
  // Reached only by a value outside the four listed steps.
  return Symbol::handTap;
}

Symbol permissionSymbol(PermissionKind kind) {
  // Any kind other than accessibility gets the network symbol.
  return kind == PermissionKind::accessibility ? Symbol::accessibility : Symbol::network;
}

// A rounded card on the control background.
class CardView : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(shape, ViewStyle::controlBackground(palette()));
  }
};

// The symbol, the text, a flexible space of at least 28, then the state.
QWidget* makePermissionRow(Symbol symbol, const QString& text, PermissionState state, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(16, 13, 16, 13);
  layout->setSpacing(12);
  auto* icon = new QLabel(row);
  icon->setFixedWidth(24);
  icon->setAlignment(Qt::AlignCenter);
  icon->setPixmap(
      Symbols::pixmap(symbol, 18, ViewStyle::secondary(row->palette()), row->devicePixelRatioF(), QFont::Medium));
  QLabel* label = plainLabel(text, row);
  label->setFont(ViewStyle::font(ViewStyle::TextStyle::callout, QFont::Medium));
  layout->addWidget(icon);
  layout->addWidget(label);
  // The fixed space is 28 less the layout spacing. With spacing 12, this adds 16.
  layout->addSpacing(28 - layout->spacing());
  layout->addStretch(1);
  layout->addWidget(makePermissionStatusLabel(state, row));
  return row;
}

}  // namespace

StepIndicatorView::StepIndicatorView(int activeIndex, int count, QWidget* parent)
    : QWidget(parent), activeIndex_(activeIndex), count_(std::max(0, count)), position_(activeIndex) {
  slide_.setDuration(200);
  slide_.setEasingCurve(QEasingCurve::InOutQuad);
  QObject::connect(&slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    position_ = value.toReal();
    update();
  });
  // The size is fixed from sizeHint. For example, 4 steps give 22 + 3 × (7 + 7) = 64 by 7 pixels.
  setFixedSize(sizeHint());
}

void StepIndicatorView::setActiveIndex(int activeIndex) {
  if (activeIndex == activeIndex_) return;
  activeIndex_ = activeIndex;
  // Stopping first and starting from the current position_ means a change made mid-slide continues
  // from where the capsule is drawn, without jumping.
  slide_.stop();
  slide_.setStartValue(position_);
  slide_.setEndValue(static_cast<qreal>(activeIndex));
  slide_.start();
}

QSize StepIndicatorView::sizeHint() const {
  // With no steps, the indicator is zero pixels wide but keeps a dot's height.
  if (count_ == 0) return {0, kDot};
  return {kActiveDot + (count_ - 1) * (kDot + kDotSpacing), kDot};
}

void StepIndicatorView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor active = ViewStyle::accent(palette());
  const QColor later = ViewStyle::withOpacity(palette().color(QPalette::WindowText), 0.25);
  qreal x = 0;
  for (int index = 0; index < count_; ++index) {
    // Each capsule widens as the active position comes near it.
    const qreal nearness = std::max(0.0, 1.0 - std::abs(position_ - index));
    const qreal width = kDot + (kActiveDot - kDot) * nearness;
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(x, 0, width, kDot), kDot / 2.0, kDot / 2.0);
    // The colour follows activeIndex_, not position_, so dots recolour at the start of a slide.
    painter.fillPath(capsule, index <= activeIndex_ ? active : later);
    x += width + kDotSpacing;
  }
}

OnboardingChromeButton::OnboardingChromeButton(QWidget* parent) : QAbstractButton(parent) {
  setFixedSize(32, 32);
  setCursor(Qt::PointingHandCursor);
  // Tab reaches the button, but a mouse click does not give it focus.
  setFocusPolicy(Qt::TabFocus);
}

void OnboardingChromeButton::setSymbol(Symbol symbol) {
  symbol_ = symbol;
  update();
}

void OnboardingChromeButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor secondary = ViewStyle::secondary(palette());
  painter.setPen(Qt::NoPen);
  // Pressing the button raises its fill from 10 % to 18 % of the text colour.
  painter.setBrush(ViewStyle::withOpacity(palette().color(QPalette::WindowText), isDown() ? 0.18 : 0.1));
  painter.drawEllipse(QRectF(rect()));
  const int points = 16;
  painter.drawPixmap((width() - points) / 2, (height() - points) / 2,
                     Symbols::pixmap(symbol_, points, secondary, devicePixelRatioF(), QFont::DemiBold));
  // The focus ring is inset by 1 so that its 2-pixel pen stays inside the widget.
  if (hasFocus()) {
    painter.setPen(QPen(ViewStyle::accent(palette()), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
  }
}

// The circle, not its corners, takes the clicks.
bool OnboardingChromeButton::hitButton(const QPoint& position) const {
  const QPointF centre = QRectF(rect()).center();
  const qreal dx = position.x() - centre.x();
  const qreal dy = position.y() - centre.y();
  // The button is a circle of radius width/2, 16 for the 32-pixel button. The corner point (2, 2)
  // is 14 + 14 away on each axis: 196 + 196 = 392 > 256, so it misses.
  return dx * dx + dy * dy <= (width() / 2.0) * (width() / 2.0);
}

OnboardingHeaderView::OnboardingHeaderView(std::function<void()> close, std::function<void()> back, QWidget* parent)
    : QWidget(parent) {
  setFixedHeight(kHeaderHeight);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(22, 0, 22, 0);
  button_ = new OnboardingChromeButton(this);
  // The step is read at click time: on welcome the button closes, on every other step it goes
  // back.
  QObject::connect(button_, &QAbstractButton::clicked, this, [this, close = std::move(close), back = std::move(back)] {
    (step_ == OnboardingStep::welcome ? close : back)();
  });
  checkmark_ = new QLabel(this);
  checkmark_->setFixedSize(32, 32);
  checkmark_->setAlignment(Qt::AlignCenter);
  layout->addWidget(button_);
  layout->addStretch(1);
  layout->addWidget(checkmark_);
  // The indicator is kept out of the layout and placed by resizeEvent, so it stays centred
  // whatever the button and checkmark take.
  indicator_ = new StepIndicatorView(rawValue(step_), static_cast<int>(allOnboardingSteps.size()), this);
  // Applies the welcome symbol, accessible name and empty checkmark before the first show.
  setStep(step_);
}

void OnboardingHeaderView::setStep(OnboardingStep step) {
  step_ = step;
  const bool welcome = step == OnboardingStep::welcome;
  button_->setSymbol(welcome ? Symbol::xmark : Symbol::chevronLeft);
  button_->setAccessibleName(qt(L10n::string(welcome ? "common_close" : "common_back")));
  indicator_->setActiveIndex(rawValue(step));
  // An empty area of the same size on the other steps keeps the dots centred.
  checkmark_->setPixmap(step == OnboardingStep::finished
                            ? Symbols::pixmap(Symbol::checkmark, 16, ViewStyle::secondary(palette()),
                                              devicePixelRatioF(), QFont::DemiBold)
                            : QPixmap());
}

void OnboardingHeaderView::resizeEvent(QResizeEvent*) {
  const QSize size = indicator_->sizeHint();
  // Centred by hand. For example, a 600-wide header and a 64-wide indicator give x = 268 and y =
  // (56 − 7) / 2 = 24.
  indicator_->setGeometry((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
}

OnboardingHeroIconView::OnboardingHeroIconView(QWidget* parent) : QLabel(parent) {
  setFixedSize(118, 118);
  setAlignment(Qt::AlignCenter);
}

void OnboardingHeroIconView::setStep(OnboardingStep step) {
  // step_ starts empty, so the first call always draws the tile.
  if (step_ == step) return;
  step_ = step;
  const qreal ratio = devicePixelRatioF();
  // The tile is made in device pixels, rounded up. At a ratio of 1.5, it is 156 square, still 104
  // in layout units.
  QPixmap tile(static_cast<int>(std::ceil(104 * ratio)), static_cast<int>(std::ceil(104 * ratio)));
  tile.setDevicePixelRatio(ratio);
  tile.fill(Qt::transparent);
  QPainter painter(&tile);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(0, 0, 104, 104), 26, 26);
  painter.fillPath(shape, ViewStyle::accent(palette()));
  // 25 + 54 + 25 = 104, so the symbol is centred on the tile.
  painter.drawPixmap(25, 25, Symbols::pixmap(heroSymbol(step), 54, Qt::white, ratio, QFont::DemiBold));
  painter.end();
  setPixmap(tile);
}

QWidget* makePermissionStatusLabel(PermissionState state, QWidget* parent) {
  auto* status = new QWidget(parent);
  auto* layout = new QHBoxLayout(status);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  const bool allowed = state == PermissionState::allowed;
  // Checking gets a spinner and allowed gets a green check. actionRequired shows only its text.
  if (state == PermissionState::checking) {
    layout->addWidget(new ProgressSpinner(14, status));
  } else if (allowed) {
    auto* check = new QLabel(status);
    check->setPixmap(Symbols::pixmap(Symbol::checkmarkCircleFill, 14, ViewStyle::green(), status->devicePixelRatioF()));
    layout->addWidget(check);
  }
  QLabel* text = plainLabel(qt(label(state)), status);
  ViewStyle::apply(*text, ViewStyle::font(ViewStyle::TextStyle::callout, QFont::Medium),
                   allowed ? ViewStyle::green() : ViewStyle::secondary(status->palette()));
  layout->addWidget(text);
  return status;
}

QWidget* makePermissionOnboardingPanel(PermissionKind kind, PermissionState state,
                                       const std::optional<std::string>& errorMessage, QWidget* parent) {
  auto* panel = new QWidget(parent);
  panel->setFixedWidth(kPanelWidth);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  auto* card = new CardView(panel);
  auto* cardLayout = new QVBoxLayout(card);
  cardLayout->setContentsMargins(0, 0, 0, 0);
  // The card holds a single row whose text is the localized "required" string.
  cardLayout->addWidget(makePermissionRow(permissionSymbol(kind), qt(L10n::string("common_required")), state, card));
  layout->addWidget(card);
  // The red error caption is added only while the model holds a message for this permission.
  if (errorMessage) {
    QLabel* error = plainLabel(qt(*errorMessage), panel);
    ViewStyle::apply(*error, ViewStyle::font(ViewStyle::TextStyle::caption), ViewStyle::red());
    error->setAlignment(Qt::AlignHCenter);
    error->setWordWrap(true);
    layout->addWidget(error);
  }
  return panel;
}

QWidget* makeOnboardingFinishedSummary(PermissionState accessibilityState, PermissionState localNetworkState,
                                       QWidget* parent) {
  auto* summary = new CardView(parent);
  summary->setFixedWidth(kPanelWidth);
  auto* layout = new QVBoxLayout(summary);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(makePermissionRow(permissionSymbol(PermissionKind::accessibility),
                                      qt(title(PermissionKind::accessibility)), accessibilityState, summary));
  auto* dividerMargins = new QHBoxLayout();
  // The 52-pixel indent is the row's 16 margin plus the 24-pixel icon plus 12 spacing, so the line
  // starts under the labels.
  dividerMargins->setContentsMargins(52, 0, 0, 0);
  auto* divider = new QFrame(summary);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  divider->setStyleSheet("color: palette(mid);");
  dividerMargins->addWidget(divider);
  layout->addLayout(dividerMargins);
  layout->addWidget(makePermissionRow(permissionSymbol(PermissionKind::localNetwork),
                                      qt(title(PermissionKind::localNetwork)), localNetworkState, summary));
  return summary;
}

}  // namespace vemora
