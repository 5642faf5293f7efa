#include "HostMenuApp/Services/linux/FileManager1Viewer.hpp"

#include <gtest/gtest.h>

#include "MacHostPlatform/linux/PrivateBus.hpp"
#include "support/TemporaryDirectory.hpp"

namespace vemora {
namespace {

using Clock = std::chrono::steady_clock;

// A session bus of the test's own, where a mock file manager may answer.
class FileManager1ViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.answering());
    environment.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
  }

  std::unique_ptr<test::DbusMock> startFileManager() {
    auto mock = std::make_unique<test::DbusMock>(
        bus.address(), false,
        std::vector<std::string>{"org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                 "org.freedesktop.FileManager1"},
        "org.freedesktop.FileManager1");
    if (!mock->answering()) return nullptr;
    test::gdbusCall(bus.address(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                    "org.freedesktop.DBus.Mock.AddMethod", {"", "ShowItems", "ass", "", ""});
    mock->markLog();
    return mock;
  }

  test::PrivateBus bus{"session"};
  test::ScopedEnvironment environment;
  test::TemporaryDirectory folder;
};

TEST_F(FileManager1ViewerTest, TheFileManagerIsAskedForExactlyThatItemAsAFileURIWhichIsNotCreated) {
  auto fileManager = startFileManager();
  ASSERT_TRUE(fileManager);
  const std::filesystem::path item = folder.path() / "State Folder" / "données #1";
  {
    FileManager1Viewer viewer;
    viewer.showItem(item);
    ASSERT_TRUE(test::eventually([&] { return !fileManager->calls().empty(); }));
  }
  const std::string uri = "file://" + folder.path().string() + "/State%20Folder/donn%C3%A9es%20%231";
  EXPECT_EQ(fileManager->calls(), std::vector<std::string>{"ShowItems [\"" + uri + "\"] \"\""});
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "State Folder"));
}

TEST_F(FileManager1ViewerTest, WithoutAFileManagerTheRequestEndsAtOnce) {
  const Clock::time_point start = Clock::now();
  {
    FileManager1Viewer viewer;
    viewer.showItem(folder.path());
  }
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2)) << "the bus refuses at once; nothing waits for the time-out";
}

}  // namespace
}  // namespace vemora
