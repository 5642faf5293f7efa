#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "MacHostPlatform/Apps/linux/DesktopFavouritesPreferences.hpp"
#include "support/TemporaryDirectory.hpp"

namespace vemora {
namespace {

using ::testing::ElementsAre;

TEST(DesktopFavouritesList, OneDesktopIdPerLine) {
  EXPECT_THAT(DesktopFavouritesPreferences::favouriteIdsFromList(
                  " org.example.Mail.desktop \r\n\n\t\nfirefox-esr.desktop\nlast-without-newline.desktop"),
              ElementsAre("org.example.Mail.desktop", "firefox-esr.desktop", "last-without-newline.desktop"));
  EXPECT_TRUE(DesktopFavouritesPreferences::favouriteIdsFromList("").empty());
}

DesktopEntry entry(const std::string& id) {
  DesktopEntry installed;
  installed.id = id;
  installed.path = "/usr/share/applications/" + id;
  installed.name = "Name of " + id;
  return installed;
}

// The desktop ids of the tiles a copy of the favourites gives, or the reason
// there are none.
std::vector<std::string> tileIds(const std::optional<nlohmann::json>& tiles) {
  std::vector<std::string> ids;
  if (!tiles) return {"no tiles"};
  for (const auto& tile : *tiles) ids.push_back(tile["tile-data"]["bundle-identifier"]);
  return ids;
}

// The favourites of a list file in a configuration folder of the test's own.
class DesktopFavourites : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* previous = std::getenv("XDG_CONFIG_HOME")) saved_ = previous;
    ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    std::filesystem::create_directories(config_.path() / "Vemora");
    writeList("first.desktop\n");
  }
  void TearDown() override { saved_ ? ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME"); }

  void writeList(const std::string& text) {
    // Written whole and renamed into place, as an editor saves it.
    std::ofstream(config_.path() / "Vemora/favorite-apps.new") << text;
    std::filesystem::rename(config_.path() / "Vemora/favorite-apps.new", config_.path() / "Vemora/favorite-apps");
  }

  // The tiles, when they come within 10 s.
  std::optional<std::optional<nlohmann::json>> copy(DesktopFavouritesPreferences& favourites) {
    asio::io_context io;
    auto future = asio::co_spawn(io, favourites.copyAppValue("persistent-apps"), asio::use_future);
    // The future is set on a thread of asio's own once the copy has ended here.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      io.restart();
      io.run_for(std::chrono::milliseconds(10));
    }
    return future.get();
  }

  test::TemporaryDirectory config_;
  std::optional<std::string> saved_;
  int reads_ = 0;
  std::shared_ptr<DesktopEntryIndex> index_ = std::make_shared<DesktopEntryIndex>(nullptr, [this] {
    ++reads_;
    return std::vector<DesktopEntry>{entry("first.desktop"), entry("second.desktop")};
  });
  std::shared_ptr<PlatformThread> thread_ = std::make_shared<PlatformThread>(ThreadName("favourites-test"));
};

// Polled every second with a phone subscribed, the favourites were read from the
// list file, and every installed entry from its file, at every poll.
TEST_F(DesktopFavourites, APollAnswersFromWhatWasReadWithoutThePlatformThreadUntilSomethingChanges) {
  DesktopFavouritesPreferences favourites(thread_, index_, std::make_shared<GLibSignalInbox>(),
                                          "org.vemora.test.absent");
  EXPECT_THAT(tileIds(copy(favourites).value()), ElementsAre("first.desktop"));

  {
    // The platform thread is held up: a poll that still answers did not need it.
    std::promise<void> release;
    asio::post(thread_->executor(), [done = release.get_future()] { done.wait(); });
    auto tiles = copy(favourites);
    release.set_value();
    ASSERT_TRUE(tiles) << "the poll waited for the platform thread";
    EXPECT_THAT(tileIds(*tiles), ElementsAre("first.desktop"));
  }
  EXPECT_EQ(reads_, 1) << "the entries were read once";

  // A changed list is seen by a poll after the change has been announced, which
  // comes within moments.
  writeList("second.desktop\nfirst.desktop\n");
  std::vector<std::string> seen;
  for (int poll = 0; poll < 100 && seen != std::vector<std::string>{"second.desktop", "first.desktop"}; ++poll) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    seen = tileIds(copy(favourites).value());
  }
  EXPECT_THAT(seen, ElementsAre("second.desktop", "first.desktop"));

  // Changed entries are read again by the next poll.
  index_->invalidate();
  EXPECT_THAT(tileIds(copy(favourites).value()), ElementsAre("second.desktop", "first.desktop"));
  EXPECT_EQ(reads_, 2);
}

// A user without the list's folder, as most are: the folders on the way are
// watched as they come, so the list is seen soon after it is first written.
TEST_F(DesktopFavourites, AListWhoseFolderComesLaterIsSeenOnceWritten) {
  std::filesystem::remove_all(config_.path() / "Vemora");
  DesktopFavouritesPreferences favourites(thread_, index_, std::make_shared<GLibSignalInbox>(),
                                          "org.vemora.test.absent");
  EXPECT_THAT(tileIds(copy(favourites).value()), ElementsAre());
  std::filesystem::create_directories(config_.path() / "Vemora");
  writeList("second.desktop\n");
  std::vector<std::string> seen;
  for (int poll = 0; poll < 100 && seen != std::vector<std::string>{"second.desktop"}; ++poll) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    seen = tileIds(copy(favourites).value());
  }
  EXPECT_THAT(seen, ElementsAre("second.desktop"));
}

}  // namespace
}  // namespace vemora
