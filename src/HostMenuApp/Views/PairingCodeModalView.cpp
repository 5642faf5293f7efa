/*
 * Shows the pairing sheet as a fixed-size stack of three pages: the QR code with its countdown, a
 * failure message, and a spinner while the code is created. Below the stack sit a divider and a
 * Done button. redraw picks the page from the host status on every model change. The closing rules
 * run only after the first non-spontaneous show; they compare the status with the payload, active
 * client and expiry recorded then. countdownTimer_ rewrites the time-left label, and the
 * single-shot expiryTimer_ rechecks the clock at expiry before cancelling the code. Every close
 * goes through closeSheet, which only clears the model flag; modelChanged then stops both timers
 * and ends the dialog.
 */
#include "HostMenuApp/Views/PairingCodeModalView.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "HostMenuApp/Support/AppFormatters.hpp"
#include "HostMenuApp/Support/L10n.hpp"
#include "HostMenuApp/Support/QRCodeRenderer.hpp"
#include "HostMenuApp/ViewModels/AppModel.hpp"
#include "HostMenuApp/Views/ProgressSpinner.hpp"
#include "HostMenuApp/Views/Symbols.hpp"
#include "HostMenuApp/Views/ViewStyle.hpp"

namespace vemora {
namespace {

using Clock = std::chrono::system_clock;

// The content's states, in the order they are tested.
enum Page { readyPage, failedPage, creatingPage };

QString qt(const std::string& text) { return QString::fromStdString(text); }

// Plain text, so a host error string is never read as rich text.
QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  return label;
}

std::optional<std::string> activeClientID(const HostRuntimeStatus& status) {
  if (!status.activeClient) return std::nullopt;
  return status.activeClient->id;
}

// A title with a warning symbol before it, for the two failures.
QWidget* makeFailedTitle(QWidget* parent) {
  auto* title = new QWidget(parent);
  auto* layout = new QHBoxLayout(title);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  auto* symbol = new QLabel(title);
  symbol->setPixmap(Symbols::pixmap(Symbol::exclamationmarkTriangle, 15, title->palette().color(QPalette::WindowText),
                                    title->devicePixelRatioF(), QFont::DemiBold));
  QLabel* text = plainLabel(qt(L10n::string("pairing_code_create_failed_title")), title);
  text->setFont(ViewStyle::font(ViewStyle::TextStyle::headline));
  layout->addStretch(1);
  layout->addWidget(symbol);
  layout->addWidget(text);
  layout->addStretch(1);
  return title;
}

}  // namespace

// The pairing URL as a QR code on a white card, drawn without smoothing so
// every module stays sharp; a placeholder when the code cannot be drawn.
class PairingQRCode : public QWidget {
 public:
  static constexpr int padding = 12;
  // The card is the code plus padding on each side: 260 + 2 × 12 = 284 pixels square.
  static constexpr int side = PairingCodeModalView::qrCodeSize + 2 * padding;

  explicit PairingQRCode(QWidget* parent) : QWidget(parent) {
    setFixedSize(side, side);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->addStretch(1);
    placeholderSymbol_ = new QLabel(this);
    placeholderSymbol_->setAlignment(Qt::AlignCenter);
    placeholderSymbol_->setPixmap(
        Symbols::pixmap(Symbol::qrcode, 54, ViewStyle::secondary(palette()), devicePixelRatioF()));
    placeholderTitle_ = plainLabel(qt(L10n::string("pairing_code_create_failed_title")), this);
    placeholderTitle_->setFont(ViewStyle::font(ViewStyle::TextStyle::headline));
    layout->addWidget(placeholderSymbol_);
    layout->addWidget(placeholderTitle_);
    layout->addStretch(1);
  }

  // Skips re-rendering when the payload is unchanged, since redraw passes the payload on every
  // model change.
  void setPayload(const std::string& payload) {
    if (payload == payload_) return;
    payload_ = payload;
    // An empty image means the renderer could not draw the payload; the placeholder labels show
    // instead.
    image_ = QRCodeRenderer::image(payload, PairingCodeModalView::qrCodeSize);
    placeholderSymbol_->setVisible(!image_);
    placeholderTitle_->setVisible(!image_);
    // The accessible name is cleared while the placeholder shows.
    setAccessibleName(image_ ? qt(L10n::string("pairing_qr_accessibility_label")) : QString());
    update();
  }

  const std::optional<QImage>& image() const { return image_; }

 protected:
  // Without an image the card is a faint tint behind the placeholder labels. With an image it is
  // white, with the code inset by the padding.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), 6, 6);
    if (!image_) {
      painter.fillPath(card, ViewStyle::withOpacity(palette().color(QPalette::WindowText), 0.1));
      return;
    }
    painter.fillPath(card, Qt::white);
    // Smoothing is turned off for the image only, so scaling keeps module edges hard; the rounded
    // card above stays antialiased.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const int size = PairingCodeModalView::qrCodeSize;
    painter.drawImage(QRect(padding, padding, size, size), *image_);
  }

 private:
  std::string payload_;
  std::optional<QImage> image_;
  QLabel* placeholderSymbol_ = nullptr;
  QLabel* placeholderTitle_ = nullptr;
};

PairingCodeModalView::PairingCodeModalView(AppModel& appModel, QWidget* parent) : QDialog(parent), appModel_(appModel) {
  // With this flag, the done() call in modelChanged also deletes the sheet.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(qt(L10n::string("pair_device")));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The dialog keeps the size of its contents and cannot be resized.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  states_ = new QStackedWidget(this);
  // A fixed size, so switching between pages of different content never resizes the sheet.
  states_->setFixedSize(340, 376);
  // Pages are added in call order, which must match the Page enum: ready, then failed, then
  // creating.
  auto page = [this](int spacing) {
    auto* widget = new QWidget(states_);
    auto* pageLayout = new QVBoxLayout(widget);
    pageLayout->setContentsMargins(28, 28, 28, 28);
    pageLayout->setSpacing(spacing);
    pageLayout->setAlignment(Qt::AlignCenter);
    states_->addWidget(widget);
    return pageLayout;
  };

  QVBoxLayout* ready = page(18);
  qrCode_ = new PairingQRCode(states_);
  qrCode_->setObjectName("code");
  countdown_ = plainLabel({}, states_);
  countdown_->setObjectName("countdown");
  ViewStyle::apply(*countdown_, ViewStyle::font(ViewStyle::TextStyle::callout), ViewStyle::secondary(palette()));
  ready->addWidget(qrCode_, 0, Qt::AlignHCenter);
  ready->addWidget(countdown_);

  QVBoxLayout* failed = page(8);
  failed->addWidget(makeFailedTitle(states_));
  errorText_ = plainLabel({}, states_);
  errorText_->setObjectName("error");
  ViewStyle::apply(*errorText_, errorText_->font(), ViewStyle::secondary(palette()));
  failed->addWidget(errorText_);

  QVBoxLayout* creating = page(18);
  creating->addWidget(new ProgressSpinner(32, states_), 0, Qt::AlignHCenter);
  QLabel* creatingText = plainLabel(qt(L10n::string("pairing_code_creating_progress")), states_);
  ViewStyle::apply(*creatingText, creatingText->font(), ViewStyle::secondary(palette()));
  creating->addWidget(creatingText);
  layout->addWidget(states_);

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  layout->addWidget(divider);

  auto* buttons = new QHBoxLayout();
  buttons->setContentsMargins(20, 20, 20, 20);
  buttons->addStretch(1);
  auto* done = new QPushButton(qt(L10n::string("common_done")), this);
  done->setDefault(true);
  // Routed to the overridden reject, so Done only clears the model flag.
  connect(done, &QPushButton::clicked, this, &PairingCodeModalView::reject);
  buttons->addWidget(done);
  layout->addLayout(buttons);

  countdownTimer_.setInterval(countdownInterval);
  // Never early, as a coarse timer may be: a redraw then falls into the last
  // second, which reads expired, before the expiry closes the sheet.
  countdownTimer_.setTimerType(Qt::PreciseTimer);
  connect(&countdownTimer_, &QTimer::timeout, this, &PairingCodeModalView::redrawCountdown);
  // A sleep of a timer may end a little early or the wall clock may move, so the
  // check at its end is what decides.
  expiryTimer_.setSingleShot(true);
  expiryTimer_.setTimerType(Qt::PreciseTimer);
  connect(&expiryTimer_, &QTimer::timeout, this, &PairingCodeModalView::expiryTaskFired);

  connect(&appModel_, &AppModel::objectDidChange, this, &PairingCodeModalView::modelChanged);
  // Draws the right page before the sheet is shown; the timers wait for showEvent.
  redraw();
}

PairingCodeModalView::~PairingCodeModalView() = default;

void PairingCodeModalView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Runs once, on the first show the application itself causes.
  if (appeared_ || event->spontaneous()) return;
  appeared_ = true;
  const HostRuntimeStatus status = appModel_.host().status();
  lastPayload_ = status.qrPayload;
  lastActiveClientID_ = activeClientID(status);
  lastExpiresAt_ = status.pairingExpiresAt;
  // Only a present payload is remembered. A sheet opened while the code is still being created
  // therefore keeps waiting instead of closing.
  if (status.qrPayload) modalState_.observedPayload = status.qrPayload;
  countdownTimer_.start();
  startExpiryTask();
  redraw();
}

void PairingCodeModalView::modelChanged() {
  // The flag is the single source of truth. When it is false, the timers stop and a visible sheet
  // ends itself.
  if (!appModel_.isPairingCodeModalPresented()) {
    // The sheet exists only while the flag holds.
    expiryTimer_.stop();
    countdownTimer_.stop();
    if (isVisible()) done(QDialog::Rejected);
    return;
  }
  redraw();
  // Before the first show there is no baseline, so only the page is redrawn.
  if (!appeared_) return;
  const HostRuntimeStatus status = appModel_.host().status();
  // Each value is compared with the one recorded last, and each rule runs only on a change.
  // Example: a payload going from a code to none closes the sheet.
  if (status.qrPayload != lastPayload_) {
    lastPayload_ = status.qrPayload;
    payloadChanged(status.qrPayload);
  }
  if (std::optional<std::string> id = activeClientID(status); id != lastActiveClientID_) {
    lastActiveClientID_ = std::move(id);
    activeClientChanged();
  }
  // A new or removed expiry restarts the single expiry timer.
  if (status.pairingExpiresAt != lastExpiresAt_) {
    lastExpiresAt_ = status.pairingExpiresAt;
    startExpiryTask();
  }
}

// A new payload is remembered. A payload gone after one was seen closes the sheet. A payload still
// absent before any was seen changes nothing.
void PairingCodeModalView::payloadChanged(const std::optional<std::string>& payload) {
  if (payload) {
    modalState_.observedPayload = payload;
  } else if (modalState_.observedPayload) {
    closeSheet();
  }
}

void PairingCodeModalView::activeClientChanged() {
  if (modalState_.shouldCloseForActiveClient(appModel_.host().status().activeClient)) closeSheet();
}

// A payload wins over an error, and an error wins over the creating page.
void PairingCodeModalView::redraw() {
  const HostRuntimeStatus status = appModel_.host().status();
  if (status.qrPayload) {
    qrCode_->setPayload(*status.qrPayload);
    states_->setCurrentIndex(readyPage);
  } else if (std::optional<std::string> error = appModel_.host().lastError()) {
    errorText_->setText(qt(*error));
    states_->setCurrentIndex(failedPage);
  } else {
    states_->setCurrentIndex(creatingPage);
  }
  redrawCountdown();
}

void PairingCodeModalView::redrawCountdown() {
  countdown_->setText(qt(AppFormatters::relativeExpiry(appModel_.host().status().pairingExpiresAt)));
}

// Stopped first, so at most one expiry wait is pending.
void PairingCodeModalView::startExpiryTask() {
  expiryTimer_.stop();
  const std::optional<Clock::time_point> expiresAt = appModel_.host().status().pairingExpiresAt;
  if (!expiresAt) return;
  // Rounded up, so that the timer does not end before the expiry.
  const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(*expiresAt - Clock::now());
  expiryTimer_.start(std::max(remaining, std::chrono::milliseconds(0)));
}

void PairingCodeModalView::expiryTaskFired() {
  const HostRuntimeStatus status = appModel_.host().status();
  // Without a shown code or an expiry there is nothing to cancel.
  if (!status.qrPayload || !status.pairingExpiresAt) return;
  if (*status.pairingExpiresAt > Clock::now()) {
    // Not yet due after all (the timer or the clock); the same code is watched on.
    startExpiryTask();
    return;
  }
  // The code is cancelled before the sheet closes.
  appModel_.lifecycle().cancelPairingCode();
  closeSheet();
}

void PairingCodeModalView::reject() { closeSheet(); }

void PairingCodeModalView::closeSheet() { appModel_.setPairingCodeModalPresented(false); }

}  // namespace vemora
