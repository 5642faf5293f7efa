#include "HostMenuApp/Services/linux/FileManager1Viewer.hpp"

#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "HostMenuApp/support/FolderHandler.hpp"
#include "MacHostPlatform/linux/PrivateBus.hpp"
#include "support/PlainLine.hpp"
#include "support/RecordedLogLines.hpp"
#include "support/TemporaryDirectory.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;

// A session bus of the test's own, where a mock file manager may answer, and
// desktop entry folders of the test's own, where a folder handler may be the
// default.
class FileManager1ViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.answering());
    environment.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
    // GIO reads these on first use, which is after this.
    environment.set("XDG_DATA_HOME", (folder.path() / "data").string());
    environment.set("XDG_DATA_DIRS", (folder.path() / "system").string());
    environment.set("XDG_CONFIG_HOME", (folder.path() / "config").string());
    environment.set("XDG_CONFIG_DIRS", (folder.path() / "system-config").string());
  }

  // A file manager whose ShowItems runs `code` (Python, as dbusmock takes it).
  std::unique_ptr<test::DbusMock> startFileManager(const std::string& code = "") {
    auto mock = std::make_unique<test::DbusMock>(
        bus.address(), false,
        std::vector<std::string>{"org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                 "org.freedesktop.FileManager1"},
        "org.freedesktop.FileManager1");
    if (!mock->answering()) return nullptr;
    test::gdbusCall(bus.address(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                    "org.freedesktop.DBus.Mock.AddMethod", {"", "ShowItems", "ass", "", code});
    mock->markLog();
    return mock;
  }

  // The default application for folders, which records what it opens.
  void installFolderHandler() {
    folderHandler.emplace(folder.path() / "data", folder.path() / "config", folder.path() / "opened");
  }

  // Whether the viewer showed `item`, once it has said.
  bool show(const std::filesystem::path& item) {
    std::promise<bool> shown;
    FileManager1Viewer viewer;
    viewer.showItem(item, [&](bool value) { shown.set_value(value); });
    auto answer = shown.get_future();
    EXPECT_EQ(answer.wait_for(30s), std::future_status::ready);
    return answer.get();
  }

  test::PrivateBus bus{"session"};
  test::ScopedEnvironment environment;
  test::TemporaryDirectory folder;
  std::optional<test::FolderHandler> folderHandler;
};

TEST_F(FileManager1ViewerTest, TheFileManagerIsAskedForExactlyThatItemAsAFileURIWhichIsNotCreated) {
  auto fileManager = startFileManager();
  ASSERT_TRUE(fileManager);
  installFolderHandler();
  const std::filesystem::path item = folder.path() / "State Folder" / "données #1";
  EXPECT_TRUE(show(item));
  const std::string uri = "file://" + folder.path().string() + "/State%20Folder/donn%C3%A9es%20%231";
  EXPECT_EQ(fileManager->calls(), std::vector<std::string>{"ShowItems [\"" + uri + "\"] \"\""});
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "State Folder"));
  EXPECT_FALSE(folderHandler->opened()) << "no fallback once the file manager has shown it";
}

TEST_F(FileManager1ViewerTest, WithoutAFileManagerTheFolderIsOpenedByTheDefaultHandlerForFolders) {
  installFolderHandler();
  const std::filesystem::path item = folder.path() / "State Folder";
  std::filesystem::create_directories(item);
  EXPECT_TRUE(show(item));
  ASSERT_TRUE(test::eventually([&] { return folderHandler->opened(); }, 20s));
  // GIO hands a local file to the program as its path.
  EXPECT_EQ(folderHandler->openedPath(), item.string());
}

TEST_F(FileManager1ViewerTest, WithNeitherAFileManagerNorAHandlerTheRequestFailsAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(show(folder.path()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "the bus refuses at once; nothing waits for the time-out";
}

// The file manager's words, and GIO's, may hold anything: each line shows them
// escaped and stays one line of text.
TEST_F(FileManager1ViewerTest, WhatTheFileManagerSaysReachesTheLinesEscaped) {
  auto fileManager = startFileManager(
      "raise dbus.exceptions.DBusException(chr(27) + ']2;owned' + chr(7) + ' ' + chr(0x202e) + 'gnp.exe', "
      "name='org.freedesktop.DBus.Error.Failed')");
  ASSERT_TRUE(fileManager);
  test::RecordedLogLines lines;
  EXPECT_FALSE(show(folder.path()));
  const std::vector<LogLine> said = lines.lines();
  ASSERT_FALSE(said.empty());
  EXPECT_NE(said[0].text.find("\\x1b]2;owned\\x07 \\u202egnp.exe"), std::string::npos) << said[0].text;
  for (const LogLine& line : said) EXPECT_TRUE(test::isPlainLine(line.text)) << line.text;
}

}  // namespace
}  // namespace vemora
