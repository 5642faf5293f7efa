/*
 * Builds the paired-device pane as a stacked layout with two pages: an empty-state view, and a
 * scroll area whose vertical list holds device rows, an optional section header and one trailing
 * stretch. A model change and each show both pass drawAll through redraw_. drawAll redraws the
 * rows, then the details sheet, then the removal alert. Row widgets live in rows_, keyed by device
 * id; they are reused from one redraw to the next and deleted once their id leaves the list. Row
 * actions only write into the device-list model, and the view follows the change that this causes.
 */
#include "HostMenuApp/Views/PairedDevicesView.hpp"

#include <QLabel>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <chrono>

#include "HostMenuApp/Support/L10n.hpp"
#include "HostMenuApp/ViewModels/AppModel.hpp"
#include "HostMenuApp/ViewModels/DeviceListPresentation.hpp"
#include "HostMenuApp/Views/DeviceTexts.hpp"
#include "HostMenuApp/Views/PairedDeviceDeletionAlert.hpp"
#include "HostMenuApp/Views/PairedDeviceInfoSheet.hpp"
#include "HostMenuApp/Views/PairedDeviceListRow.hpp"
#include "HostMenuApp/Views/Symbols.hpp"
#include "HostMenuApp/Views/ViewStyle.hpp"

namespace vemora {
namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

// Builds the empty state: a symbol, a title and a wrapped body. The stretches above and below keep
// the three labels centred in the page.
QWidget* makeEmptyPairedDevicesView(QWidget* parent) {
  auto* view = new QWidget(parent);
  auto* layout = new QVBoxLayout(view);
  layout->setSpacing(10);
  layout->addStretch(1);
  auto* symbol = new QLabel(view);
  symbol->setPixmap(
      Symbols::pixmap(Symbol::iphoneSlash, 46, ViewStyle::secondary(view->palette()), view->devicePixelRatioF()));
  auto* title = new QLabel(qt(L10n::string("devices_empty_title")), view);
  title->setFont(ViewStyle::font(ViewStyle::TextStyle::headline));
  auto* body = new QLabel(qt(L10n::string("devices_empty_body_macos")), view);
  ViewStyle::apply(*body, ViewStyle::font(ViewStyle::TextStyle::body), ViewStyle::secondary(view->palette()));
  body->setWordWrap(true);
  for (QLabel* label : {symbol, title, body}) {
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
  }
  layout->addStretch(1);
  return view;
}

}  // namespace

// Pointers into the Qt widget tree, each parented under this view directly or through the scroll
// content. Qt deletes them with the view, so the struct owns nothing.
struct PairedDevicesView::Widgets {
  QStackedLayout* pages = nullptr;
  QWidget* empty = nullptr;
  QScrollArea* scroll = nullptr;
  QVBoxLayout* list = nullptr;
  QLabel* sectionHeader = nullptr;
};

PairedDevicesView::PairedDevicesView(AppModel& appModel, QWidget* parent)
    : QWidget(parent), appModel_(appModel), widgets_(std::make_unique<Widgets>()) {
  // The empty page is added first, so it sits at index 0 and is current until redrawRows switches
  // pages.
  widgets_->pages = new QStackedLayout(this);
  widgets_->empty = makeEmptyPairedDevicesView(this);
  widgets_->pages->addWidget(widgets_->empty);

  widgets_->scroll = new QScrollArea(this);
  // Lets the content widget follow the viewport's width, so rows fill the pane.
  widgets_->scroll->setWidgetResizable(true);
  widgets_->scroll->setFrameShape(QFrame::NoFrame);
  widgets_->scroll->setBackgroundRole(QPalette::Window);
  auto* content = new QWidget(widgets_->scroll);
  content->setBackgroundRole(QPalette::Window);
  content->setAutoFillBackground(true);
  widgets_->list = new QVBoxLayout(content);
  widgets_->list->setContentsMargins(20, 12, 20, 12);
  widgets_->list->setSpacing(2);
  // The list starts with only this stretch. redrawRows inserts every widget before it, and its
  // order check relies on the count being the shown widgets plus this one.
  widgets_->list->addStretch(1);
  widgets_->scroll->setWidget(content);
  widgets_->pages->addWidget(widgets_->scroll);

  // Parented to the content but not yet in the list; redrawRows inserts it only while expired rows
  // exist.
  widgets_->sectionHeader = new QLabel(qt(L10n::string("devices_needs_pairing_again_section")).toUpper(), content);
  widgets_->sectionHeader->setTextFormat(Qt::PlainText);
  ViewStyle::apply(*widgets_->sectionHeader, ViewStyle::font(ViewStyle::TextStyle::caption, QFont::DemiBold),
                   ViewStyle::secondary(palette()));
  widgets_->sectionHeader->hide();

  alert_ = std::make_unique<PairedDeviceDeletionAlert>(appModel_, this);
  connect(&appModel_, &AppModel::objectDidChange, this, &PairedDevicesView::redraw);
  // Drawn whole once, shown or not, so that the window's first size fits it.
  drawAll();
}

PairedDevicesView::~PairedDevicesView() {
  // The sheet is a child window; it goes with the pane, without an answer.
  delete infoSheet_;
}

// Returns nullptr for an unlisted id. During redrawRows this still reads the previous pass's
// rows_, which is how existing rows are found for reuse.
PairedDeviceListRow* PairedDevicesView::row(const std::string& id) const {
  auto found = rows_.find(id);
  return found == rows_.end() ? nullptr : found->second;
}

PairedDeviceInfoSheet* PairedDevicesView::infoSheet() const { return infoSheet_; }

void PairedDevicesView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  redraw_.shown([this] { drawAll(); });
  // Each time the pane comes on screen; the refresh runs on a task of its own.
  if (!event->spontaneous()) appModel_.lifecycle().refreshStatus();
}

void PairedDevicesView::redraw() {
  redraw_.run([this] { drawAll(); });
}

// The alert is drawn last because it depends on infoSheet_, which redrawInfoSheet may have just
// opened or cleared.
void PairedDevicesView::drawAll() {
  redrawRows();
  redrawInfoSheet();
  redrawAlert();
}

void PairedDevicesView::redrawRows() {
  const HostControlling& host = appModel_.host();
  // The devices and the status are read once, so the whole pass works from one snapshot.
  const std::vector<HostTrustedDevice> devices = host.trustedDevices();
  const HostRuntimeStatus status = host.status();
  std::optional<std::string> activeClientID;
  if (status.activeClient) activeClientID = status.activeClient->id;
  const DeviceListPresentation presentation =
      DeviceListPresentation::make(devices, activeClientID, std::chrono::system_clock::now());
  // The cast gives both branches of the conditional one pointer type.
  widgets_->pages->setCurrentWidget(devices.empty() ? widgets_->empty : static_cast<QWidget*>(widgets_->scroll));

  // The widgets in the order they are shown; rows are found by device id and
  // updated in place, so only what changed is redrawn.
  std::vector<QWidget*> order;
  std::map<std::string, PairedDeviceListRow*> kept;
  const std::optional<std::string>& selectedID = appModel_.devices().selectedDeviceID();
  int index = 0;
  auto place = [&](const std::vector<DeviceRowPresentation>& rows) {
    for (const DeviceRowPresentation& row : rows) {
      // An empty selection never equals an id, so with no selection no row is marked.
      const bool isSelected = selectedID == row.id();
      // The stripe index runs across both sections and skips the header. With 2 current rows and 1
      // expired row, the indexes are 0, 1 and 2.
      const QColor background = pairedDeviceRowBackgroundColor(palette(), index++, isSelected);
      // this-> is needed because the loop variable named row hides the member function.
      PairedDeviceListRow* widget = this->row(row.id());
      if (widget) {
        widget->update(row, isSelected, background);
      } else {
        // A new row is parented to the scroll content but not placed yet; the reorder below
        // inserts it and shows it.
        widget = new PairedDeviceListRow(row, isSelected, background, actionsFor(row.id()), widgets_->scroll->widget());
      }
      kept.emplace(row.id(), widget);
      order.push_back(widget);
    }
  };
  place(presentation.currentRows);
  if (!presentation.expiredRows.empty()) {
    // The gap above the header is 14 when current rows sit above it, and 0 when it heads the list.
    widgets_->sectionHeader->setContentsMargins(4, presentation.currentRows.empty() ? 0 : 14, 4, 5);
    order.push_back(widgets_->sectionHeader);
  }
  place(presentation.expiredRows);
  widgets_->sectionHeader->setVisible(!presentation.expiredRows.empty());

  for (auto& [id, widget] : rows_) {
    if (kept.contains(id)) continue;
    widgets_->list->removeWidget(widget);
    // The row may be the one whose click led here.
    widget->hide();
    // Deleted later rather than now, since this pass may be running inside that row's own click
    // handler.
    widget->deleteLater();
  }
  rows_ = std::move(kept);

  // Count plus one for the stretch. When the same widgets are already in this order, the layout is
  // left untouched.
  bool inOrder = widgets_->list->count() == static_cast<int>(order.size()) + 1;
  for (std::size_t i = 0; inOrder && i < order.size(); ++i) {
    inOrder = widgets_->list->itemAt(static_cast<int>(i))->widget() == order[i];
  }
  if (inOrder) return;
  // Every widget is taken out and reinserted at positions 0 to n-1, so all of them stay above the
  // stretch. show() is needed for rows created while the pane is already visible.
  for (QWidget* widget : order) widgets_->list->removeWidget(widget);
  for (std::size_t i = 0; i < order.size(); ++i) {
    widgets_->list->insertWidget(static_cast<int>(i), order[i]);
    order[i]->show();
  }
}

// Each action captures the id by value and the device-list model by reference. requestRemoval
// reads the trusted devices at click time, not when the row was built.
PairedDeviceListRow::Actions PairedDevicesView::actionsFor(const std::string& id) {
  DeviceListModel& devices = appModel_.devices();
  return {
      .selectDevice = [&devices, id] { devices.setSelectedDeviceID(id); },
      .showInfo =
          [&devices, id] {
            devices.setSelectedDeviceID(id);
            devices.setPresentedDeviceInfoID(id);
          },
      .requestRemoval =
          [this, &devices, id] {
            devices.setSelectedDeviceID(id);
            devices.requestDeviceDeletion(id, appModel_.host().trustedDevices());
          },
  };
}

void PairedDevicesView::redrawInfoSheet() {
  const std::optional<HostTrustedDevice> device =
      appModel_.devices().presentedDeviceInfo(appModel_.host().trustedDevices());
  // Closes the open sheet when the model presents no device, or presents a different one.
  if (infoSheet_ && (!device || infoSheet_->deviceID() != device->id)) {
    // Closed by the model (dismissed, removed, or another device shown), so
    // without the sheet's own closing rules.
    PairedDeviceInfoSheet* sheet = infoSheet_;
    // Cleared before hiding, so the same pass (and redrawAlert after it) already sees no sheet.
    infoSheet_ = nullptr;
    sheet->hide();
    sheet->deleteLater();
  }
  if (!device) return;
  // Same device as before: the open sheet refreshes in place instead of reopening.
  if (infoSheet_) {
    infoSheet_->redraw();
    return;
  }
  // infoSheet_ is a QPointer, so it becomes null if the sheet is deleted by any other route.
  infoSheet_ = new PairedDeviceInfoSheet(appModel_, device->id, this);
  infoSheet_->open();
}

void PairedDevicesView::redrawAlert() {
  // While the details sheet is up, it confirms the removal itself.
  const bool presented = appModel_.devices().pendingDeviceDeletion().has_value() && !infoSheet_;
  alert_->setPresented(presented);
}

}  // namespace vemora
