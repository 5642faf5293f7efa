// The clipboard service on the X display's real clipboard, with xclip as the
// outside program that writes what the host reads and reads what the host writes.
#include "MacHostPlatform/linux/QtPasteboard.hpp"

#include <QClipboard>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <fstream>
#include <future>

#include "Base/HostError.hpp"
#include "MacHostPlatform/MacClipboardService.hpp"
#include "MacHostPlatform/linux/PrivateBus.hpp"
#include "MainActor/GuiThread.hpp"
#include "support/IoThreadPool.hpp"

// Last: its macros (Bool, Status, None) break Qt's headers.
#include <X11/Xlib.h>

namespace vemora {
namespace {

// "Grüße, 世界 🙂" and a second line, written by xclip.
const std::string kOutsideText =
    "Gr\xc3\xbc\xc3\x9f"
    "e, \xe4\xb8\x96\xe7\x95\x8c \xf0\x9f\x99\x82\nzweite Zeile";
// "Ünïcödé ✓", written by the host.
const std::string kHostText =
    "\xc3\x9cn\xc3\xaf"
    "c\xc3\xb6"
    "d\xc3\xa9 \xe2\x9c\x93";

// A clipboard owner that never answers: a connection of this process that takes
// the selection and never handles the requests it is sent.
class SilentOwner {
 public:
  SilentOwner() : display_(XOpenDisplay(nullptr)) {
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display_, XInternAtom(display_, "CLIPBOARD", False), window_, CurrentTime);
    XSync(display_, False);
  }
  ~SilentOwner() { XCloseDisplay(display_); }
  SilentOwner(const SilentOwner&) = delete;
  SilentOwner& operator=(const SilentOwner&) = delete;

  // True once a reader has asked for the clipboard (the request stays unanswered).
  bool wasAsked() {
    XEvent request{};
    return XCheckTypedWindowEvent(display_, window_, SelectionRequest, &request);
  }

 private:
  Display* display_;
  Window window_;
};

class QtPasteboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
      if (std::getenv("VEMORA_TEST_DESKTOP")) FAIL() << "the test desktop has no DISPLAY";
      GTEST_SKIP() << "no X display (DISPLAY is not set)";
    }
    // The offscreen platform would keep the clipboard inside this process.
    qputenv("QT_QPA_PLATFORM", "xcb");
    static int argc = 1;
    static char name[] = "vemora-clipboard-tests";
    static char* argv[] = {name, nullptr};
    application = std::make_unique<QGuiApplication>(argc, argv);
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, application.get(),
                     [this](QClipboard::Mode mode) {
                       if (mode == QClipboard::Clipboard) ++ownerChanges;
                     });
  }

  // Qt learns of a new clipboard owner through an X event; until it has run, it
  // would still offer the previous owner's formats.
  void awaitOwnerChange(int changesBefore) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ownerChanges == changesBefore && std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_GT(ownerChanges, changesBefore) << "Qt did not see the clipboard change owner";
  }

  void endOwner(std::unique_ptr<test::ChildProcess>& owner) {
    int before = ownerChanges;
    owner.reset();
    awaitOwnerChange(before);
  }

  // A read by the service, going on while this thread, the GUI thread, runs Qt's
  // events.
  std::future<std::optional<std::string>> startRead(std::int64_t maxBytes = 1 << 20) {
    return asio::co_spawn(
        pool.executor(),
        [this, maxBytes]() -> asio::awaitable<std::optional<std::string>> {
          co_return co_await service.getText(maxBytes);
        },
        asio::use_future);
  }

  std::optional<std::string> read(std::int64_t maxBytes = 1 << 20) {
    auto future = startRead(maxBytes);
    return test::runEventsUntil(future);
  }

  // The message of the error the read ends with, or none when it succeeds.
  std::optional<std::string> readFailure(std::future<std::optional<std::string>>& reading) {
    try {
      test::runEventsUntil(reading);
    } catch (const HostError& error) {
      EXPECT_EQ(error.kind(), HostErrorKind::operationFailed);
      return error.message();
    }
    return std::nullopt;
  }

  void write(std::string text) {
    auto future = asio::co_spawn(
        pool.executor(), [&, text]() -> asio::awaitable<void> { co_await service.setText(text); }, asio::use_future);
    test::runEventsUntil(future);
  }

  // What an outside reader gets; Qt answers its request on this thread meanwhile.
  test::CommandResult readWithXclip(const std::string& target = "UTF8_STRING") {
    auto future = std::async(std::launch::async, [target] {
      return test::runCommand("xclip -selection clipboard -o -t " + target + " 2>&1");
    });
    return test::runEventsUntil(future);
  }

  // xclip owning the clipboard with `contents` of `type` until it is ended.
  std::unique_ptr<test::ChildProcess> ownWithXclip(const std::string& contents, const std::string& type) {
    int before = ownerChanges;
    auto file = directory.path() / ("contents-" + std::to_string(++files));
    std::ofstream(file, std::ios::binary) << contents;
    auto owner = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{"xclip", "-selection", "clipboard", "-quiet", "-t", type, "-i", file.string()});
    EXPECT_TRUE(test::eventually([&] {
      return test::runCommand("xclip -selection clipboard -o -t TARGETS 2>/dev/null").output.find(type) !=
             std::string::npos;
    }));
    awaitOwnerChange(before);
    return owner;
  }

  std::unique_ptr<QGuiApplication> application;
  test::TemporaryDirectory directory;
  int files = 0;
  int ownerChanges = 0;
  MacClipboardService service{std::make_shared<EventRecorder>(), std::make_shared<QtPasteboard>()};
  test::IoThreadPool pool;
};

TEST_F(QtPasteboardTest, RoundTripsNonAsciiTextWithAnOutsideWriterAndReader) {
  {
    auto owner = ownWithXclip(kOutsideText, "UTF8_STRING");
    EXPECT_EQ(read(), kOutsideText);
    // Writing takes the clipboard over from xclip, which then leaves.
    write(kHostText);
    EXPECT_TRUE(test::eventually([&] { return !owner->alive(); }));
  }
  test::CommandResult outside = readWithXclip();
  EXPECT_EQ(outside.exitStatus, 0);
  EXPECT_EQ(outside.output, kHostText);
}

TEST_F(QtPasteboardTest, AnEmptyTextIsATextButAnImageOrNoOwnerIsNoText) {
  auto owner = ownWithXclip("", "UTF8_STRING");
  EXPECT_EQ(read(), std::optional<std::string>(""));
  endOwner(owner);
  owner = ownWithXclip("\x89PNG\r\n\x1a\n", "image/png");
  EXPECT_EQ(read(), std::nullopt);
  endOwner(owner);
  EXPECT_EQ(read(), std::nullopt);

  write("");
  test::CommandResult outside = readWithXclip();
  EXPECT_EQ(outside.exitStatus, 0) << outside.output;
  EXPECT_EQ(outside.output, "");
  EXPECT_EQ(read(), std::optional<std::string>(""));
}

TEST_F(QtPasteboardTest, ASilentOwnerFailsTheReadSoonWhileTheGuiThreadWritesMeanwhile) {
  SilentOwner owner;
  const auto started = std::chrono::steady_clock::now();
  auto reading = startRead();
  auto deadline = started + std::chrono::seconds(5);
  while (!owner.wasAsked() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  // The read waits for the owner; the GUI thread is free for the next request.
  write(kHostText);
  EXPECT_EQ(reading.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the read ended before a write that came after it";
  EXPECT_EQ(readFailure(reading), "The clipboard owner did not answer.");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_EQ(read(), kHostText) << "the write took the clipboard over";
}

TEST_F(QtPasteboardTest, OnlyAPlainTextFormatIsText) {
  // Files copied in a file manager: their URIs are no text for the phone.
  auto owner = ownWithXclip("file:///home/user/Documents/report.pdf\n", "text/uri-list");
  EXPECT_EQ(read(), std::nullopt);
  endOwner(owner);
  // Text only as Latin-1 ("Grüße").
  owner = ownWithXclip(
      "Gr\xfc\xdf"
      "e",
      "STRING");
  EXPECT_EQ(read(), std::optional<std::string>("Gr\xc3\xbc\xc3\x9f"
                                               "e"));
}

TEST_F(QtPasteboardTest, AnOwnerHandingItsTextOverInPiecesIsReadWholeOrAsFarAsTheLimitNeeds) {
  // Larger than xclip hands over in one piece.
  std::string large(6 * 1024 * 1024, 'x');
  large.replace(0, 5, "start");
  large.replace(large.size() - 3, 3, "end");
  auto owner = ownWithXclip(large, "UTF8_STRING");
  EXPECT_EQ(read(8 * 1024 * 1024), large);
  auto tooLong = startRead(1024);
  EXPECT_EQ(readFailure(tooLong), "Clipboard text exceeds 1024 bytes.");
}

}  // namespace
}  // namespace vemora
