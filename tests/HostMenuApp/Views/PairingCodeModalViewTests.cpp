/*
 * Tests PairingCodeModalView, the sheet that shows a pairing QR code. The tests publish host
 * statuses through the fake and check which of three pages is up, when the sheet closes, and how
 * often the host is asked to cancel the code. present() opens a sheet the way the main window
 * does: the model's presented flag first, then a new sheet opened. Sheets can delete themselves
 * after closing, so they are tracked through QPointer, which turns null instead of dangling.
 * Expiry is tested against the real clock with event-processing waits.
 */
#include "HostMenuApp/Views/PairingCodeModalView.hpp"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>

#include "HostMenuApp/Support/L10n.hpp"
#include "HostMenuApp/Views/ViewTestModel.hpp"
#include "MacHostCore/Pairing/QrPairingPayload.hpp"
#include "support/RunCommand.hpp"
#include "support/TemporaryDirectory.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using SystemClock = std::chrono::system_clock;
using test::processEventsFor;
using test::processEventsUntil;

std::string pairingURL(const std::string& token) {
  // Fills a payload with fixed host fields and the given token, so tests can compare the sheet's
  // remembered payload with this exact URL string.
  QrPairingPayload payload;
  payload.hostID = "0123456789abcdef0123456789abcdef";
  payload.hostName = "Studio";
  payload.hostAddress = "192.168.1.20";
  payload.hostPort = 54321;
  payload.spkiSHA256 = std::string(64, 'a');
  payload.pairingToken = token;
  payload.expiresAt = 1704460062;
  return payload.pairingURL();
}

// The client used as the phone that becomes active while the sheet is open.
const HostActiveClient phone{"device-1", "Phone", "iOS 17", "1.0"};

class PairingCodeModalViewTest : public ::testing::Test {
 protected:
  ~PairingCodeModalViewTest() override {
    // Deletes the sheets that still exist. A sheet that already deleted itself gives a null
    // data(), and deleting null does nothing.
    for (const QPointer<PairingCodeModalView>& sheet : sheets) delete sheet.data();
  }

  // A sheet as the main window presents it: the flag set, then the sheet opened.
  QPointer<PairingCodeModalView> present() {
    // Sets the presented flag before creating the sheet, matching how the main window presents it.
    app.model->setPairingCodeModalPresented(true);
    auto* sheet = new PairingCodeModalView(*app.model);
    sheet->open();
    sheets.emplace_back(sheet);
    return sheet;
  }
  void setStatus(std::optional<std::string> payload, std::optional<SystemClock::time_point> expiresAt = std::nullopt,
                 std::optional<HostActiveClient> activeClient = std::nullopt) {
    // Publishes payload, expiry and active client together, marks the host running, and sets the
    // connection count to 1 or 0 to match whether a client is active.
    HostRuntimeStatus status = app.host->status();
    status.isRunning = true;
    status.qrPayload = std::move(payload);
    status.pairingExpiresAt = expiresAt;
    status.activeClient = std::move(activeClient);
    status.activeConnectionCount = status.activeClient ? 1 : 0;
    app.host->setStatus(status);
  }
  // Page order of the sheet's QStackedWidget as these tests read it: index 0 is ready, 1 failed, 2
  // creating.
  enum State { ready, failed, creating };
  static State shownState(PairingCodeModalView& sheet) {
    return static_cast<State>(sheet.findChild<QStackedWidget*>()->currentIndex());
  }
  static std::string text(PairingCodeModalView& sheet, const char* name) {
    return sheet.findChild<QLabel*>(name)->text().toStdString();
  }
  // A sheet counts as closed once it is deleted (null pointer) or hidden.
  static bool closed(const QPointer<PairingCodeModalView>& sheet) { return !sheet || !sheet->isVisible(); }
  std::size_t cancels() {
    std::size_t count = 0;
    for (const std::string& call : app.host->calls()) count += call == "cancelPairingCode()";
    return count;
  }

  test::ViewTestModel app;
  std::vector<QPointer<PairingCodeModalView>> sheets;
};

TEST_F(PairingCodeModalViewTest, ShowsCreatingThenFailedThenReadyAndRemembersThePayload) {
  QPointer<PairingCodeModalView> sheet = present();
  // With no payload and no error yet, the sheet shows the creating page and has no payload
  // remembered.
  EXPECT_EQ(shownState(*sheet), creating);
  EXPECT_FALSE(sheet->modalState().observedPayload);

  // The error text includes markup, which must appear as typed in a plain-text label.
  app.host->setLastError("A pairing code could not be created. <b>Try again</b>.");
  EXPECT_EQ(shownState(*sheet), failed);
  EXPECT_EQ(text(*sheet, "error"), "A pairing code could not be created. <b>Try again</b>.");
  EXPECT_EQ(sheet->findChild<QLabel*>("error")->textFormat(), Qt::PlainText);

  // A payload wins over an error.
  const std::string url = pairingURL("token-one");
  setStatus(url, SystemClock::now() + 125s);
  EXPECT_EQ(shownState(*sheet), ready);
  EXPECT_EQ(sheet->modalState().observedPayload, url);
  // The countdown is computed from now, so just after publishing a little under 125 s remain. That
  // is 124 whole seconds, passed to the format as 2 and 4 (124 = 2 × 60 + 4).
  EXPECT_EQ(text(*sheet, "countdown"), L10n::format(l10n_format::pairingCodeTimeLeft, 2, 4));
  EXPECT_FALSE(closed(sheet));
}

TEST_F(PairingCodeModalViewTest, TheQRCodeDecodesToTheLivePairingURL) {
  const std::string url = pairingURL("q83vEjRWeJCrze8SNFZ4kKvN7xI0VniQq83vEjRWeJA=");
  setStatus(url, SystemClock::now() + 300s);
  QPointer<PairingCodeModalView> sheet = present();
  QWidget* code = sheet->findChild<QWidget*>("code");
  // The code widget has a fixed 284 × 284 size, and its accessible name is the localized QR label.
  ASSERT_EQ(code->size(), QSize(284, 284));
  EXPECT_EQ(code->accessibleName().toStdString(), L10n::string("pairing_qr_accessibility_label"));

  test::TemporaryDirectory folder;
  const std::filesystem::path file = folder.path() / "sheet.png";
  // The grabbed sheet is saved as a PNG in a temporary folder and read back by the zbarimg
  // command. Its raw output must be the live URL plus a newline.
  ASSERT_TRUE(sheet->grab().save(QString::fromStdString(file.string())));
  test::CommandResult decoded = test::runCommand("zbarimg --quiet --raw '" + file.string() + "' 2>/dev/null");
  ASSERT_EQ(decoded.exitStatus, 0) << "zbarimg found no code in the sheet";
  EXPECT_EQ(decoded.output, url + "\n");
}

TEST_F(PairingCodeModalViewTest, ClosesOnlyForChangesAfterAPayloadWasSeen) {
  struct Case {
    const char* name;
    // Before the sheet opens.
    std::optional<std::string> payload;
    // The client already active when the sheet opens. The sheet treats it as the starting point,
    // not as a reason to close.
    std::optional<HostActiveClient> activeClient;
    // Then, while it is open.
    std::optional<std::string> laterPayload;
    // The client active after the sheet opens. The sheet closes when a client other than the
    // starting one appears while a code has been seen.
    std::optional<HostActiveClient> laterActiveClient;
    // Whether the sheet must close, and with it the model's presented flag be cleared.
    bool closes;
  };
  const std::string url = pairingURL("token");
  const std::vector<Case> cases = {
      {"the code goes away after it was shown", url, {}, {}, {}, true},
      {"no code was ever seen, none now", {}, {}, {}, {}, false},
      {"a phone becomes active while the code shows", url, {}, url, phone, true},
      {"a phone becomes active while still creating", {}, {}, {}, phone, false},
      {"the phone was already active when the sheet opened", url, phone, url, phone, false},
      {"another phone becomes active", url, phone, url, HostActiveClient{"device-2", "Tablet", "iPadOS 17", "1.0"},
       true},
      {"the active phone leaves: no phone to close for", url, phone, url, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own sheet. It is deleted and the payload cleared at the end, so the next
    // case starts with no code and no remembered payload.
    setStatus(c.payload, SystemClock::now() + 300s, c.activeClient);
    QPointer<PairingCodeModalView> sheet = present();
    setStatus(c.laterPayload, SystemClock::now() + 300s, c.laterActiveClient);
    // The status refresh publishes an unchanged status every second.
    setStatus(c.laterPayload, SystemClock::now() + 300s, c.laterActiveClient);
    // The same status is published twice to show that a repeated, unchanged status does not change
    // the outcome; the 10 ms then lets any deferred close run.
    processEventsFor(10ms);
    EXPECT_EQ(closed(sheet), c.closes);
    EXPECT_EQ(app.model->isPairingCodeModalPresented(), !c.closes);
    delete sheet.data();
    setStatus(std::nullopt);
  }
  // None of these closes asked the host to cancel the code.
  EXPECT_EQ(cancels(), 0u);
}

TEST_F(PairingCodeModalViewTest, AnExpiredCodeIsShownAsExpiredThenCancelledOnceAndTheSheetCloses) {
  // Time enough for a slow start; the exact time-left text is checked where the
  // sheet shows its states.
  setStatus(pairingURL("token"), SystemClock::now() + 3s);
  // The code expires 3 s ahead, so the countdown must not read expired when the sheet opens.
  QPointer<PairingCodeModalView> sheet = present();
  EXPECT_NE(text(*sheet, "countdown"), L10n::string("pairing_code_expired"));

  // Waits up to 5 s for either a close or the expired text. The expired text must come first, with
  // no cancel logged yet.
  ASSERT_TRUE(processEventsUntil(
      [&] { return closed(sheet) || text(*sheet, "countdown") == L10n::string("pairing_code_expired"); }, 5s));
  EXPECT_FALSE(closed(sheet)) << "the last second reads expired before the sheet closes";
  EXPECT_EQ(cancels(), 0u);

  // The sheet then closes within 3 s and clears the presented flag. After 1.2 s more, exactly one
  // cancel is logged and the QPointer is null.
  ASSERT_TRUE(processEventsUntil([&] { return closed(sheet); }, 3s));
  EXPECT_FALSE(app.model->isPairingCodeModalPresented());
  processEventsFor(1200ms);
  EXPECT_EQ(cancels(), 1u);
  EXPECT_FALSE(sheet) << "a closed sheet deletes itself";
}

TEST_F(PairingCodeModalViewTest, ARefreshedCodeRestartsTheExpiryAndAPastOneEndsAtOnce) {
  // The first code expires in 300 ms. A new code with 60 s replaces it at once, so after 600 ms
  // the sheet is still open and remembers the new payload.
  setStatus(pairingURL("old"), SystemClock::now() + 300ms);
  QPointer<PairingCodeModalView> sheet = present();
  setStatus(pairingURL("new"), SystemClock::now() + 60s);
  processEventsFor(600ms);
  EXPECT_FALSE(closed(sheet)) << "the old expiry's task was cancelled";
  EXPECT_EQ(sheet->modalState().observedPayload, pairingURL("new"));

  // An expiry already 5 s in the past closes the sheet within a second, and one cancel follows.
  setStatus(pairingURL("new"), SystemClock::now() - 5s);
  ASSERT_TRUE(processEventsUntil([&] { return closed(sheet); }, 1s));
  processEventsFor(20ms);
  EXPECT_EQ(cancels(), 1u);
}

TEST_F(PairingCodeModalViewTest, EscapeAndDoneCloseWithoutCancellingTheCode) {
  // Escape and Return each close the sheet and clear the flag. After both, no cancel has been
  // logged.
  for (bool escape : {true, false}) {
    SCOPED_TRACE(escape ? "Escape" : "Done");
    setStatus(pairingURL("token"), SystemClock::now() + 300s);
    QPointer<PairingCodeModalView> sheet = present();
    if (escape) {
      QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QApplication::sendEvent(sheet, &key);
    } else {
      QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
      QApplication::sendEvent(sheet, &key);
    }
    EXPECT_TRUE(closed(sheet));
    EXPECT_FALSE(app.model->isPairingCodeModalPresented());
  }
  processEventsFor(20ms);
  EXPECT_EQ(cancels(), 0u);
}

TEST_F(PairingCodeModalViewTest, TheSheetClosesWhenTheFlagIsCleared) {
  // Clearing the flag from the model closes the sheet, and within 20 ms it has deleted itself.
  QPointer<PairingCodeModalView> sheet = present();
  app.model->setPairingCodeModalPresented(false);
  EXPECT_TRUE(closed(sheet));
  processEventsFor(20ms);
  EXPECT_FALSE(sheet);
}

}  // namespace
}  // namespace vemora
