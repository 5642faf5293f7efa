/*
 * Builds a fixed-width dialog with three parts: an expired-pairing banner, a card-shaped form of
 * five label and value rows, and Remove and Done buttons. redraw fills it from the host's
 * trusted-device record whose id matches deviceID_. Widgets holds the labels that redraw rewrites.
 * The constructor runs redraw once, and the owner calls it again on each change. The sheet removes
 * nothing itself: Remove and Done only ask the device-list model to request a deletion or to clear
 * the presented device. The deletion alert follows the pending removal at each redraw and is
 * closed when the sheet hides.
 */
#include "HostMenuApp/Views/PairedDeviceInfoSheet.hpp"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "HostMenuApp/Support/AppFormatters.hpp"
#include "HostMenuApp/Support/L10n.hpp"
#include "HostMenuApp/ViewModels/AppModel.hpp"
#include "HostMenuApp/Views/DeviceTexts.hpp"
#include "HostMenuApp/Views/PairedDeviceDeletionAlert.hpp"
#include "HostMenuApp/Views/Symbols.hpp"
#include "HostMenuApp/Views/ViewStyle.hpp"

namespace vemora {
namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

// Text that may come from the phone goes through these labels, so it is never read as rich text.
QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

// A rounded card on the control background, with a hairline edge.
class Card : public QWidget {
 public:
  Card(qreal edgeOpacity, QWidget* parent) : QWidget(parent), edgeOpacity_(edgeOpacity) {}

  // Hairlines between the rows of `grid`.
  void setRowSeparators(QGridLayout* grid) { grid_ = grid; }

 protected:
  // The rect is inset by a quarter point on each side, which keeps the half-point edge inside the
  // widget instead of clipped at its border.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 10, 10);
    painter.fillPath(shape, ViewStyle::controlBackground(palette()));
    painter.setPen(QPen(ViewStyle::withOpacity(ViewStyle::separator(palette()), edgeOpacity_), 0.5));
    painter.drawPath(shape);
    // Each hairline sits halfway across the gap between one row and the next: a row bottom of 30
    // and a next top of 47 give y = (30 + 47 + 1) / 2 = 39. With no grid set, no lines are drawn,
    // and n rows give n - 1 lines.
    for (int row = 0; grid_ && row + 1 < grid_->rowCount(); ++row) {
      const qreal y = (grid_->cellRect(row, 0).bottom() + grid_->cellRect(row + 1, 0).top() + 1) / 2.0;
      painter.drawLine(QPointF(12, y), QPointF(width() - 12, y));
    }
  }

 private:
  qreal edgeOpacity_;
  QGridLayout* grid_ = nullptr;
};

// Above the details of a device whose pairing has expired.
QWidget* makeExpiredDeviceBanner(QWidget* parent) {
  // The banner uses the same card as the form, with a clock symbol beside a headline title and a
  // wrapping secondary body.
  auto* banner = new Card(0.18, parent);
  auto* layout = new QHBoxLayout(banner);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(10);
  layout->setAlignment(Qt::AlignTop);
  auto* symbol = new QLabel(banner);
  symbol->setFixedWidth(20);
  symbol->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  symbol->setPixmap(Symbols::pixmap(Symbol::clock, 16, ViewStyle::secondary(banner->palette()),
                                    banner->devicePixelRatioF(), QFont::Medium));
  layout->addWidget(symbol, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(3);
  QLabel* title = plainLabel(qt(L10n::string("pairing_expired_title")), banner);
  title->setFont(ViewStyle::font(ViewStyle::TextStyle::headline));
  QLabel* body = plainLabel(qt(L10n::string("pairing_expired_remove_device_body")), banner);
  ViewStyle::apply(*body, ViewStyle::font(ViewStyle::TextStyle::callout), ViewStyle::secondary(banner->palette()));
  body->setWordWrap(true);
  texts->addWidget(title);
  texts->addWidget(body);
  layout->addLayout(texts, 1);
  return banner;
}

}  // namespace

// The form margins are kept so that redraw can drop the top margin while the banner shows.
struct PairedDeviceInfoSheet::Widgets {
  QWidget* banner = nullptr;
  QVBoxLayout* formMargins = nullptr;
  QLabel* name = nullptr;
  QLabel* system = nullptr;
  QLabel* appVersion = nullptr;
  QLabel* lastConnected = nullptr;
  QLabel* expiresLabel = nullptr;
  QLabel* expires = nullptr;
};

PairedDeviceInfoSheet::PairedDeviceInfoSheet(AppModel& appModel, std::string deviceID, QWidget* parent)
    : QDialog(parent),
      appModel_(appModel),
      deviceID_(std::move(deviceID)),
      widgets_(std::make_unique<Widgets>()),
      alert_(std::make_unique<PairedDeviceDeletionAlert>(appModel, this)) {
  setWindowTitle(qt(L10n::string("device_details_action")));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  auto* bannerMargins = new QVBoxLayout();
  bannerMargins->setContentsMargins(20, 20, 20, 4);
  widgets_->banner = makeExpiredDeviceBanner(this);
  // The layout fixes the sheet's size to what its content asks for, so the
  // width is set on the content: the banner and the form fill it between the
  // 20-point margins.
  widgets_->banner->setFixedWidth(sheetWidth - 40);
  bannerMargins->addWidget(widgets_->banner);
  layout->addLayout(bannerMargins);

  widgets_->formMargins = new QVBoxLayout();
  auto* form = new Card(0.18, this);
  form->setFixedWidth(sheetWidth - 40);
  auto* grid = new QGridLayout(form);
  grid->setContentsMargins(12, 10, 12, 10);
  grid->setHorizontalSpacing(16);
  grid->setVerticalSpacing(16);
  grid->setColumnStretch(1, 1);
  // Counts the rows added so far, so each addRow call takes the next grid row.
  int rows = 0;
  // Each row pairs a left-aligned title with a right-aligned value that wraps and can be selected
  // by mouse, drawn in the secondary color. Both labels are returned so the expiry row can keep
  // its title, which changes with the state.
  auto addRow = [&](const QString& title) {
    const int row = rows++;
    QLabel* label = plainLabel(title, form);
    QLabel* value = plainLabel({}, form);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value->setWordWrap(true);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ViewStyle::apply(*value, value->font(), ViewStyle::secondary(palette()));
    grid->addWidget(label, row, 0, Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(value, row, 1);
    return std::pair{label, value};
  };
  widgets_->name = addRow(qt(L10n::string("device_details_device"))).second;
  widgets_->system = addRow(qt(L10n::string("device_details_system"))).second;
  widgets_->appVersion = addRow(qt(L10n::string("device_details_app_version"))).second;
  widgets_->lastConnected = addRow(qt(L10n::string("device_details_last_connected"))).second;
  // The expiry title starts empty; redraw sets it to the expires or expired text.
  std::tie(widgets_->expiresLabel, widgets_->expires) = addRow({});
  // Five rows have been added, so the card draws four hairlines between them.
  form->setRowSeparators(grid);
  widgets_->formMargins->addWidget(form);
  layout->addLayout(widgets_->formMargins);

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  layout->addWidget(divider);

  auto* buttons = new QHBoxLayout();
  buttons->setContentsMargins(20, 20, 20, 20);
  auto* remove = new QPushButton(qt(L10n::string("common_remove")), this);
  // Remove is not auto-default, so Return keeps going to Done, the default button.
  remove->setAutoDefault(false);
  ViewStyle::apply(*remove, remove->font(), ViewStyle::red());
  // Remove only asks for the deletion; the alert comes up at the next redraw that sees a removal
  // pending for this device.
  connect(remove, &QPushButton::clicked, this, [this] { deleteDevice(); });
  auto* done = new QPushButton(qt(L10n::string("common_done")), this);
  done->setDefault(true);
  connect(done, &QPushButton::clicked, this, [this] { dismiss(); });
  buttons->addWidget(remove);
  buttons->addStretch(1);
  buttons->addWidget(done);
  layout->addLayout(buttons);

  // Fills the values before the sheet is first shown; until this runs they are empty.
  redraw();
}

PairedDeviceInfoSheet::~PairedDeviceInfoSheet() = default;

void PairedDeviceInfoSheet::redraw() {
  // When the device is not in the list, the fields keep whatever they showed last and only the
  // alert is updated.
  const std::vector<HostTrustedDevice> devices = appModel_.host().trustedDevices();
  auto device = std::ranges::find(devices, deviceID_, &HostTrustedDevice::id);
  if (device != devices.end()) {
    // A pairing whose expiry equals now already counts as expired. The banner appears at the first
    // redraw after expiry, because the clock is read only here.
    const bool isExpired = device->expiresAt <= std::chrono::system_clock::now();
    const DeviceDateFormatter& dates = AppFormatters::deviceDate();
    widgets_->banner->setVisible(isExpired);
    // Below the banner the form starts at once: the banner brings its own margin.
    widgets_->formMargins->setContentsMargins(20, isExpired ? 0 : 20, 20, 20);
    widgets_->name->setText(qt(device->clientDeviceName));
    widgets_->system->setText(qt(deviceSystemVersion(*device)));
    widgets_->appVersion->setText(qt(deviceAppVersion(*device)));
    widgets_->lastConnected->setText(qt(dates.string(device->lastSeenAt)));
    widgets_->expiresLabel->setText(
        qt(L10n::string(isExpired ? "device_details_pairing_expired" : "device_details_pairing_expires")));
    widgets_->expires->setText(qt(dates.string(device->expiresAt)));
  }
  // The alert is up only while the pending removal is for this sheet's device; a removal pending
  // for another device closes it.
  const std::optional<PendingDeviceDeletion>& pending = appModel_.devices().pendingDeviceDeletion();
  alert_->setPresented(pending && pending->id == deviceID_);
}

// The alert closes without an answer, so the pending removal in the model is left as it is.
void PairedDeviceInfoSheet::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  alert_->setPresented(false);
}

void PairedDeviceInfoSheet::reject() {
  // Escape is ignored while a removal is pending, so the sheet cannot close while its alert is
  // open.
  if (appModel_.devices().pendingDeviceDeletion()) return;
  dismiss();
}

void PairedDeviceInfoSheet::deleteDevice() {
  // The device-list model decides from the current list what to mark as pending; the sheet only
  // reacts through redraw.
  appModel_.devices().requestPresentedDeviceDeletion(appModel_.host().trustedDevices());
}

// Only the presented device id is cleared; the sheet stays open until its owner reacts to that
// change.
void PairedDeviceInfoSheet::dismiss() { appModel_.devices().setPresentedDeviceInfoID(std::nullopt); }

}  // namespace vemora
