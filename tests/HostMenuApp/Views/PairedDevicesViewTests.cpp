/*
 * Exercises PairedDevicesView against the shared test model. Trusted devices are fed through the
 * host fake, and the tests check the rows, their stripe and selection colours, the details sheet
 * and the removal alert. Rows are found by device id through view->row, and context-menu actions
 * by their localized text. Host calls are logged as strings such as removeTrustedDevice(b), which
 * the tests count or slice to see exactly what an action sent. Alerts are read back with
 * ViewTestModel::visibleAlerts, and their parent widget shows whether the list or the sheet raised
 * them.
 */
#include "HostMenuApp/Views/PairedDevicesView.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>

#include "HostMenuApp/Support/L10n.hpp"
#include "HostMenuApp/Views/PairedDeviceInfoSheet.hpp"
#include "HostMenuApp/Views/PairedDeviceListRow.hpp"
#include "HostMenuApp/Views/ViewTestModel.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using SystemClock = std::chrono::system_clock;
using test::processEventsFor;

HostTrustedDevice device(std::string id, std::string name, SystemClock::duration expiresIn,
                         std::string platform = "iOS 17.4") {
  // All timestamps are relative to now: two earlier ones, 48 h and 1 h ago, and a last one at now
  // + expiresIn. A negative expiresIn such as -1h yields a device the view reports as expired.
  const SystemClock::time_point now = SystemClock::now();
  return {std::move(id), std::move(name), std::move(platform), "1.2", now - 48h, now - 1h, now + expiresIn};
}

class PairedDevicesViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Showing the view is what triggers the first refreshStatus() call, which a later test expects
    // to count as exactly 1.
    view = std::make_unique<PairedDevicesView>(*app.model);
    view->resize(640, 480);
    view->show();
  }
  void TearDown() override { view.reset(); }

  std::vector<HostTrustedDevice> devices() const { return app.host->trustedDevices(); }
  void setActiveClient(const std::string& id) {
    // Copies the current status and replaces only its active client, so the view sees a connection
    // to this id while every other field stays as published. The empty strings fill the client's
    // remaining fields.
    HostRuntimeStatus status = app.host->status();
    status.activeClient = HostActiveClient{id, "", "", ""};
    app.host->setStatus(status);
  }
  static QColor rowColor(const QPalette& palette, int index) {
    // Expected stripe for a list index: even indexes use Base and odd ones AlternateBase, so index
    // 2 gives Base and index 1 gives AlternateBase.
    return index % 2 == 0 ? palette.color(QPalette::Base) : palette.color(QPalette::AlternateBase);
  }
  // The row's context menu, with its actions by text.
  QAction* menuAction(const std::string& id, const std::string& key) {
    // Each call builds a fresh menu with no parent and stores it in menus, so it lives until the
    // fixture is destroyed. Returns nullptr when no action's text equals the localized string for
    // key.
    QMenu* menu = view->row(id)->makeContextMenu(nullptr);
    menus.emplace_back(menu);
    for (QAction* action : menu->actions()) {
      if (action->text().toStdString() == L10n::string(key)) return action;
    }
    return nullptr;
  }
  static void press(QWidget* widget, Qt::Key key) {
    // sendEvent delivers synchronously, so the key's effects are in place when press returns.
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
  }
  std::size_t callsOf(const std::string& call) const {
    std::size_t count = 0;
    for (const std::string& made : app.host->calls()) count += made == call;
    return count;
  }

  test::ViewTestModel app;
  std::unique_ptr<PairedDevicesView> view;
  std::vector<std::unique_ptr<QMenu>> menus;
};

TEST_F(PairedDevicesViewTest, ShowsEachPhoneReportedTextLiterally) {
  // Name and platform carry markup-like text. The row must show it as typed, not render it.
  app.host->setTrustedDevices({device("a", "<b>x</b>", 24h, "<i>iOS</i> 17")});
  PairedDeviceListRow* row = view->row("a");
  ASSERT_TRUE(row);
  std::vector<std::string> texts;
  // Only non-empty labels are gathered. With this device there must be exactly three, name first
  // and platform second, and each set to Qt::PlainText.
  for (QLabel* label : row->findChildren<QLabel*>()) {
    if (label->text().isEmpty()) continue;
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    texts.push_back(label->text().toStdString());
  }
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], "<b>x</b>");
  EXPECT_EQ(texts[1], "<i>iOS</i> 17");
  EXPECT_EQ(row->accessibleName().toStdString(), "<b>x</b>, <i>iOS</i> 17");

  // The details sheet and the removal confirmation too.
  menuAction("a", "device_details_action")->trigger();
  // The sheet's labels are plain text too, and one of them shows the raw name.
  ASSERT_TRUE(view->infoSheet());
  std::vector<std::string> shown;
  for (QLabel* label : view->infoSheet()->findChildren<QLabel*>()) {
    if (label->text().isEmpty()) continue;
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    shown.push_back(label->text().toStdString());
  }
  EXPECT_NE(std::ranges::find(shown, "<b>x</b>"), shown.end());
  // The deletion request raises one alert, whose title is the localized format filled with the raw
  // name and also shown as plain text.
  app.model->devices().requestPresentedDeviceDeletion(devices());
  ASSERT_EQ(test::ViewTestModel::visibleAlerts().size(), 1u);
  QMessageBox* alert = test::ViewTestModel::visibleAlerts().front();
  EXPECT_EQ(alert->textFormat(), Qt::PlainText);
  EXPECT_EQ(alert->text().toStdString(), L10n::format(l10n_format::removeDeviceNameTitle, "<b>x</b>"));
}

TEST_F(PairedDevicesViewTest, RowsAreKeptByDeviceIdAndTheColoursContinueIntoTheExpiredRows) {
  // Three devices, the third expired an hour ago. Stripes run on through the expired part of the
  // list, so c takes index 2 and the Base colour.
  app.host->setTrustedDevices({device("a", "A", 24h), device("b", "B", 24h), device("c", "C", -1h)});
  PairedDeviceListRow* a = view->row("a");
  PairedDeviceListRow* c = view->row("c");
  ASSERT_TRUE(a && c);
  const QPalette palette = view->palette();
  EXPECT_EQ(view->row("b")->backgroundColor(), rowColor(palette, 1));
  EXPECT_EQ(c->backgroundColor(), rowColor(palette, 2)) << "the expired row is the third row of the list";
  EXPECT_TRUE(c->presentation().isExpired);

  // The status refresh every second, a connection, a new device: the rows stay.
  for (int second = 0; second < 3; ++second) app.host->setStatus(app.host->status());
  // After three unchanged status publications and a connection to a, the row for a reports itself
  // connected.
  setActiveClient("a");
  EXPECT_TRUE(a->presentation().isConnected);
  // A device inserted at the front moves every other row down one index. The pointer checks prove
  // the widgets for a and c are kept rather than rebuilt, and a's stripe changes to index 1.
  std::vector<HostTrustedDevice> more = devices();
  more.insert(more.begin(), device("d", "D", 24h));
  app.host->setTrustedDevices(more);
  EXPECT_EQ(view->row("a"), a);
  EXPECT_EQ(view->row("c"), c);
  EXPECT_EQ(a->backgroundColor(), rowColor(palette, 1)) << "moved down by the new first row";

  // A selected row takes the selection colour; a removed device's row goes.
  a->update(a->presentation(), a->isSelected(), a->backgroundColor());
  // Selecting a through the model switches its background to the palette's Highlight, whatever its
  // stripe index.
  app.model->devices().setSelectedDeviceID("a");
  EXPECT_EQ(a->backgroundColor(), palette.color(QPalette::Highlight));
  // Keeping only c removes a's row. c keeps its widget and, as the sole row, takes the index 0
  // stripe.
  app.host->setTrustedDevices({device("c", "C", -1h)});
  EXPECT_FALSE(view->row("a"));
  EXPECT_EQ(view->row("c"), c);
  EXPECT_EQ(c->backgroundColor(), rowColor(palette, 0)) << "all expired: the first expired row is row 0";
}

TEST_F(PairedDevicesViewTest, ADoubleClickSelectsThenOpensTheDetails) {
  app.host->setTrustedDevices({device("a", "A", 24h), device("b", "B", 24h)});
  QWidget* row = view->row("b");
  // The point (20, 20) is in row coordinates. The event carries both it and the matching global
  // position.
  const QPointF inside(20, 20);
  QMouseEvent pressEvent(QEvent::MouseButtonPress, inside, row->mapToGlobal(inside), Qt::LeftButton, Qt::LeftButton,
                         Qt::NoModifier);
  QApplication::sendEvent(row, &pressEvent);
  // The press alone selects b, and nothing is presented until the double click.
  EXPECT_EQ(app.model->devices().selectedDeviceID(), "b");
  EXPECT_FALSE(app.model->devices().presentedDeviceInfoID()) << "one click only selects";
  QMouseEvent doubleClick(QEvent::MouseButtonDblClick, inside, row->mapToGlobal(inside), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
  QApplication::sendEvent(row, &doubleClick);
  // The double click presents b in the model, and the view answers with a visible sheet for b.
  EXPECT_EQ(app.model->devices().presentedDeviceInfoID(), "b");
  ASSERT_TRUE(view->infoSheet());
  EXPECT_EQ(view->infoSheet()->deviceID(), "b");
  EXPECT_TRUE(view->infoSheet()->isVisible());
}

TEST_F(PairedDevicesViewTest, OneRemovalAlertAtATimeConfirmedOnce) {
  app.host->setTrustedDevices({device("a", "A", 24h), device("b", "B", 24h)});
  // Remove from a's menu selects a and raises the removal alert. Three unchanged status
  // publications afterwards must still leave exactly one alert up.
  menuAction("a", "common_remove")->trigger();
  EXPECT_EQ(app.model->devices().selectedDeviceID(), "a");
  for (int second = 0; second < 3; ++second) app.host->setStatus(app.host->status());
  ASSERT_EQ(test::ViewTestModel::visibleAlerts().size(), 1u);

  // A removal asked for while the details sheet is up: the sheet's alert only.
  app.model->devices().setPendingDeviceDeletion(std::nullopt);
  // Clearing the pending deletion through the model takes the alert down.
  EXPECT_TRUE(test::ViewTestModel::visibleAlerts().empty());
  menuAction("b", "device_details_action")->trigger();
  menuAction("b", "common_remove")->trigger();
  std::vector<QMessageBox*> alerts = test::ViewTestModel::visibleAlerts();
  ASSERT_EQ(alerts.size(), 1u);
  // With b's details sheet open, the single alert is parented to the sheet, not the list.
  EXPECT_EQ(alerts.front()->parentWidget(), view->infoSheet());

  // Escape while it is pending leaves the sheet open; Remove confirms once and closes it.
  press(view->infoSheet(), Qt::Key_Escape);
  // Escape at the sheet while the alert is pending leaves b presented.
  EXPECT_EQ(app.model->devices().presentedDeviceInfoID(), "b");
  const std::size_t before = app.host->calls().size();
  // The alert's buttons are matched by localized text. The host log sliced from before must then
  // hold exactly one removal, for b, and the pending deletion, the sheet and the alert are all
  // gone.
  for (QAbstractButton* button : alerts.front()->buttons()) {
    if (button->text().toStdString() == L10n::string("common_remove")) button->click();
  }
  EXPECT_EQ(app.hostCallsSince(before), std::vector<std::string>({"removeTrustedDevice(b)"}));
  EXPECT_FALSE(app.model->devices().pendingDeviceDeletion());
  EXPECT_FALSE(view->infoSheet());
  EXPECT_TRUE(test::ViewTestModel::visibleAlerts().empty());
}

TEST_F(PairedDevicesViewTest, CancellingLeavesTheDeviceAndAClosedSheetHandsTheAlertToTheList) {
  app.host->setTrustedDevices({device("a", "A", 24h)});
  menuAction("a", "device_details_action")->trigger();
  app.model->devices().requestPresentedDeviceDeletion(devices());
  QMessageBox* alert = test::ViewTestModel::visibleAlerts().at(0);
  // Clicks Cancel when the alert has such a standard button and otherwise rejects the dialog, so
  // the test holds whichever buttons the alert is built with.
  alert->button(QMessageBox::Cancel) ? alert->button(QMessageBox::Cancel)->click() : alert->reject();
  EXPECT_FALSE(app.model->devices().pendingDeviceDeletion());
  EXPECT_EQ(app.model->devices().presentedDeviceInfoID(), "a") << "cancelling leaves the sheet open";

  // Removal pending, then the sheet goes: the list's own alert comes up.
  app.model->devices().requestPresentedDeviceDeletion(devices());
  // Dismissing the sheet while a deletion is pending makes the list raise its own alert, now
  // parented to the view.
  app.model->devices().setPresentedDeviceInfoID(std::nullopt);
  std::vector<QMessageBox*> alerts = test::ViewTestModel::visibleAlerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts.front()->parentWidget(), view.get());
  // Escape on that alert cancels the deletion. The 20 ms wait lets any deferred work run, and
  // still no removal reaches the host.
  press(alerts.front(), Qt::Key_Escape);
  EXPECT_FALSE(app.model->devices().pendingDeviceDeletion());
  processEventsFor(20ms);
  EXPECT_EQ(callsOf("removeTrustedDevice(a)"), 0u);
}

TEST_F(PairedDevicesViewTest, TheDetailsSheetClosesWithDoneOrEscapeAndShowsAnExpiredPairing) {
  app.host->setTrustedDevices({device("a", "A", 24h), device("old", "Old", -1h)});
  // Return and Escape each close the sheet, clearing both the model's presented id and the view's
  // sheet.
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
    menuAction("a", "device_details_action")->trigger();
    ASSERT_TRUE(view->infoSheet());
    press(view->infoSheet(), key);
    EXPECT_FALSE(app.model->devices().presentedDeviceInfoID());
    EXPECT_FALSE(view->infoSheet());
  }

  // For each device: whether the expired banner title must show, and the localized key of the
  // expiry row it must show.
  struct Expectation {
    const char* id;
    bool banner;
    const char* lastRow;
  };
  for (Expectation expected : {Expectation{"a", false, "device_details_pairing_expires"},
                               Expectation{"old", true, "device_details_pairing_expired"}}) {
    menuAction(expected.id, "device_details_action")->trigger();
    processEventsFor(10ms);
    // The sheet takes its fixed width and every text fits, for a live pairing and an expired one
    // alike.
    EXPECT_EQ(view->infoSheet()->width(), PairedDeviceInfoSheet::sheetWidth) << expected.id;
    EXPECT_EQ(test::ViewTestModel::cutOffTexts(*view->infoSheet()), std::vector<std::string>()) << expected.id;
    std::vector<std::string> shown;
    for (QLabel* label : view->infoSheet()->findChildren<QLabel*>()) {
      // Only labels visible relative to the sheet count, so hidden parts such as a banner that is
      // not shown are left out.
      if (label->isVisibleTo(view->infoSheet())) shown.push_back(label->text().toStdString());
    }
    auto has = [&](const std::string& text) { return std::ranges::find(shown, text) != shown.end(); };
    EXPECT_EQ(has(L10n::string("pairing_expired_title")), expected.banner) << expected.id;
    EXPECT_TRUE(has(L10n::string(expected.lastRow))) << expected.id;
    press(view->infoSheet(), Qt::Key_Escape);
  }
}

TEST_F(PairedDevicesViewTest, TheStatusIsRefreshedEachTimeTheListAppearsAndNoDeviceShowsTheEmptyState) {
  // Each time the view is shown, one more refreshStatus() is logged: 1 after SetUp and 2 after
  // hiding and showing again.
  EXPECT_EQ(callsOf("refreshStatus()"), 1u);
  view->hide();
  view->show();
  EXPECT_EQ(callsOf("refreshStatus()"), 2u);

  EXPECT_FALSE(view->row("a"));
  auto visibleTexts = [&] {
    std::vector<std::string> texts;
    for (QLabel* label : view->findChildren<QLabel*>()) {
      if (label->isVisibleTo(view.get())) texts.push_back(label->text().toStdString());
    }
    return texts;
  };
  std::vector<std::string> texts = visibleTexts();
  // With no devices there is no row, and the empty-state title is visible. The first device added
  // hides that title.
  EXPECT_NE(std::ranges::find(texts, L10n::string("devices_empty_title")), texts.end());
  app.host->setTrustedDevices({device("a", "A", 24h)});
  texts = visibleTexts();
  EXPECT_EQ(std::ranges::find(texts, L10n::string("devices_empty_title")), texts.end());
}

// The status refresh announces every second; a pane off screen (its window
// closed to the tray) draws nothing for nobody, and is drawn whole when shown.
TEST_F(PairedDevicesViewTest, OffScreenThePaneWaitsAndIsDrawnWhenShownAgain) {
  // The row is built while the view is shown. After it is hidden, updates change the model but not
  // the widgets, until the view is shown again and rebuilds from the latest devices.
  app.host->setTrustedDevices({device("a", "A", 24h)});
  ASSERT_TRUE(view->row("a"));
  view->hide();
  app.host->setTrustedDevices({device("a", "A renamed", 24h), device("b", "B", 24h)});
  EXPECT_FALSE(view->row("b")) << "nothing is drawn off screen";

  view->show();
  ASSERT_TRUE(view->row("b"));
  EXPECT_EQ(view->row("a")->presentation().device.clientDeviceName, "A renamed");
}

}  // namespace
}  // namespace vemora
