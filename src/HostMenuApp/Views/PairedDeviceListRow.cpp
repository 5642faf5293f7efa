/*
 * Shows one row made of a symbol, the name and system, a date and an info button. The row is drawn
 * from three things: a DeviceRowPresentation, a selection flag and a background color. redraw sets
 * every text, color, icon and accessible text from them, and paintEvent draws the rounded
 * background and, for a connected device, a green marker. update skips the redraw when all three
 * match what is shown, and a palette change redraws as well. Clicks, double clicks, the info
 * button and the context menu only call the Actions callbacks, and each callback is skipped when
 * empty.
 */
#include "HostMenuApp/Views/PairedDeviceListRow.hpp"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include "HostMenuApp/Support/AppFormatters.hpp"
#include "HostMenuApp/Support/L10n.hpp"
#include "HostMenuApp/Views/DeviceTexts.hpp"
#include "HostMenuApp/Views/ElidedLabel.hpp"
#include "HostMenuApp/Views/Symbols.hpp"
#include "HostMenuApp/Views/ViewStyle.hpp"

namespace vemora {
namespace {

constexpr int kCornerRadius = 10;
constexpr int kSymbolPoints = 24;
constexpr int kInfoPoints = 17;

QString qt(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// The constructor ends with redraw, so the new row shows its texts at once.
PairedDeviceListRow::PairedDeviceListRow(DeviceRowPresentation row, bool isSelected, QColor backgroundColor,
                                         Actions actions, QWidget* parent)
    : QWidget(parent),
      row_(std::move(row)),
      isSelected_(isSelected),
      backgroundColor_(backgroundColor),
      actions_(std::move(actions)) {
  // The row stretches in width only, and it is at least 56 high.
  setMinimumHeight(56);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(16, 8, 16, 8);
  layout->setSpacing(12);

  symbol_ = new QLabel(this);
  symbol_->setFixedWidth(32);
  symbol_->setAlignment(Qt::AlignCenter);
  layout->addWidget(symbol_);

  auto* texts = new QVBoxLayout();
  texts->setSpacing(3);
  name_ = new ElidedLabel(this);
  name_->setFont(ViewStyle::font(ViewStyle::TextStyle::headline));
  system_ = new ElidedLabel(this);
  system_->setFont(ViewStyle::font(ViewStyle::TextStyle::callout));
  texts->addWidget(name_);
  texts->addWidget(system_);
  layout->addLayout(texts, 1);

  // With the layout spacing of 12 on both sides of this spacer, the date sits 12 + 16 + 12 = 40
  // apart from the texts.
  layout->addSpacing(16);
  date_ = new QLabel(this);
  date_->setTextFormat(Qt::PlainText);
  date_->setFont(ViewStyle::font(ViewStyle::TextStyle::callout));
  layout->addWidget(date_);

  infoButton_ = new QToolButton(this);
  infoButton_->setFixedSize(36, 32);
  infoButton_->setIconSize(QSize(kInfoPoints, kInfoPoints));
  infoButton_->setAutoRaise(true);
  infoButton_->setCursor(Qt::PointingHandCursor);
  const QString details = qt(L10n::string("device_details_action"));
  infoButton_->setToolTip(details);
  infoButton_->setAccessibleName(details);
  connect(infoButton_, &QToolButton::clicked, this, [this] {
    if (actions_.showInfo) actions_.showInfo();
  });
  layout->addWidget(infoButton_);

  redraw();
}

void PairedDeviceListRow::update(DeviceRowPresentation row, bool isSelected, QColor backgroundColor) {
  // When all three inputs are equal, nothing is redrawn; a palette change still goes through
  // changeEvent.
  if (row == row_ && isSelected == isSelected_ && backgroundColor == backgroundColor_) return;
  row_ = std::move(row);
  isSelected_ = isSelected;
  backgroundColor_ = backgroundColor;
  redraw();
}

// An unexpired row shows the last-seen date. An expired row puts the expiry date into the
// localized expired text.
std::string PairedDeviceListRow::dateText() const {
  const DeviceDateFormatter& dates = AppFormatters::deviceDate();
  if (!row_.isExpired) return dates.string(row_.device.lastSeenAt);
  return L10n::format(l10n_format::devicePairingExpiredDate, dates.string(row_.device.expiresAt));
}

// Expiry is checked first, so a device that is connected but expired is announced as expired.
std::string PairedDeviceListRow::accessibilityStatus() const {
  if (row_.isExpired) return L10n::string("device_state_expired");
  if (row_.isConnected) return L10n::string("device_state_connected");
  return L10n::string("device_state_paired");
}

void PairedDeviceListRow::redraw() {
  const QPalette& colors = palette();
  const QColor white = Qt::white;
  // A selected row draws on the selection background, in white text, with secondary text at 76%
  // and the symbol at 90% white.
  const QColor primary = isSelected_ ? white : colors.color(QPalette::WindowText);
  const QColor secondary = isSelected_ ? ViewStyle::withOpacity(white, 0.76) : ViewStyle::secondary(colors);
  const QColor symbol = isSelected_ ? ViewStyle::withOpacity(white, 0.9) : ViewStyle::secondary(colors);

  const std::string system = deviceSystemVersion(row_.device);
  symbol_->setPixmap(
      Symbols::pixmap(deviceSymbol(row_.device.clientPlatform), kSymbolPoints, symbol, devicePixelRatioF()));
  name_->setText(qt(row_.device.clientDeviceName));
  ViewStyle::apply(*name_, name_->font(), primary);
  system_->setText(qt(system));
  ViewStyle::apply(*system_, system_->font(), secondary);
  date_->setText(qt(dateText()));
  ViewStyle::apply(*date_, date_->font(), secondary);

  // In a selected row the info button gets a translucent white backing, so it still shows against
  // the colored background.
  infoButton_->setIcon(Symbols::icon(Symbol::infoCircle, isSelected_ ? white : colors.color(QPalette::WindowText)));
  infoButton_->setStyleSheet(isSelected_
                                 ? "QToolButton { border: none; border-radius: 8px; "
                                   "background: rgba(255, 255, 255, 56); }"
                                 : "QToolButton { border: none; border-radius: 8px; background: transparent; }");

  // The accessible name joins the name and the system with ", ", and the description gives the
  // status.
  setAccessibleName(qt(row_.device.clientDeviceName + ", " + system));
  setAccessibleDescription(qt(accessibilityStatus()));
  // The class qualifier is needed because this class's own update(row, ...) hides QWidget's update
  // overloads.
  QWidget::update();
}

// The actions are connected with the row as context, so they stop firing once the row is
// destroyed.
QMenu* PairedDeviceListRow::makeContextMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  const QColor text = palette().color(QPalette::WindowText);
  QAction* details =
      menu->addAction(Symbols::icon(Symbol::infoCircle, text), qt(L10n::string("device_details_action")));
  connect(details, &QAction::triggered, this, [this] {
    if (actions_.showInfo) actions_.showInfo();
  });
  menu->addSeparator();
  QAction* remove = menu->addAction(Symbols::icon(Symbol::trash, ViewStyle::red()), qt(L10n::string("common_remove")));
  connect(remove, &QAction::triggered, this, [this] {
    if (actions_.requestRemoval) actions_.requestRemoval();
  });
  return menu;
}

void PairedDeviceListRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // The same quarter-point inset as the cards keeps the half-point edge from being clipped.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), kCornerRadius, kCornerRadius);
  painter.fillPath(shape, backgroundColor_);
  // Only unselected rows get the faint edge; a selected row is outlined by its background color
  // alone.
  if (!isSelected_) {
    painter.setPen(QPen(ViewStyle::withOpacity(ViewStyle::separator(palette()), 0.12), 0.5));
    painter.drawPath(shape);
  }
  // The marker is a 4-wide bar at x = 3, 8 points in from the top and bottom: a 56-high row gets a
  // 40-high bar.
  if (row_.isConnected) {
    QPainterPath marker;
    marker.addRoundedRect(QRectF(3, 8, 4, height() - 16), 2, 2);
    painter.fillPath(marker, ViewStyle::green());
  }
}

void PairedDeviceListRow::mousePressEvent(QMouseEvent* event) {
  // A double click selects at its first click and opens the details at its second.
  if (event->button() == Qt::LeftButton && actions_.selectDevice) actions_.selectDevice();
  // The base handler still runs after the selection callback.
  QWidget::mousePressEvent(event);
}

void PairedDeviceListRow::mouseDoubleClickEvent(QMouseEvent* event) {
  // A left double click is consumed when showInfo is set; any other double click goes to the base
  // handler.
  if (event->button() == Qt::LeftButton && actions_.showInfo) {
    actions_.showInfo();
    return;
  }
  QWidget::mouseDoubleClickEvent(event);
}

void PairedDeviceListRow::contextMenuEvent(QContextMenuEvent* event) {
  // popup does not block, and the menu deletes itself when it closes, so nothing here holds on to
  // it.
  QMenu* menu = makeContextMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

void PairedDeviceListRow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // redraw picks its colors from the palette, so a palette change, such as a switch of light or
  // dark appearance, needs a redraw.
  if (event->type() == QEvent::PaletteChange) redraw();
}

}  // namespace vemora
