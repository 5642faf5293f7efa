// Favourites whose desktop entries name their icon by file, listed with icons
// through the catalog on the test desktop: a FIFO, a small PNG that declares
// 5500x5500 pixels, and a plain image. Another program writes these entries, so
// neither kind of file may hold or busy the thread that reads them.
#include <QGuiApplication>
#include <QImage>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "MacHostPlatform/Apps/DockPreferencesAppSource.hpp"
#include "MacHostPlatform/Apps/MacAppCatalogService.hpp"
#include "MacHostPlatform/Apps/linux/DesktopFavouritesPreferences.hpp"
#include "MacHostPlatform/Apps/linux/EwmhAppCatalogWorkspace.hpp"
#include "MacHostPlatform/Apps/linux/IconRenderThreads.hpp"
#include "MainActor/GuiThread.hpp"
#include "support/DisplayVariable.hpp"
#include "support/FifoWatchdog.hpp"
#include "support/HangWatchdog.hpp"
#include "support/IoThreadPool.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/X11TestWindow.hpp"

namespace vemora {
namespace {

constexpr const char* fifoIconApp = "vemora-fifo-icon.desktop";
constexpr const char* hugeIconApp = "vemora-huge-icon.desktop";
constexpr const char* plainIconApp = "vemora-plain-icon.desktop";

// The entries and their icon files, in a data folder that comes first in the
// search path; GIO reads the path once per process, so it is set before main().
struct IconFileFolders {
  test::TemporaryDirectory root;
  std::filesystem::path icons = root.path() / "icons";

  IconFileFolders() {
    auto applications = root.path() / "share/applications";
    std::filesystem::create_directories(applications);
    std::filesystem::create_directories(icons);
    for (const auto& [id, icon] : {std::pair{fifoIconApp, "fifo.png"}, std::pair{hugeIconApp, "huge.png"},
                                   std::pair{plainIconApp, "plain.png"}}) {
      std::ofstream(applications / id) << "[Desktop Entry]\nType=Application\nName=" << id
                                       << "\nExec=true\nIcon=" << (icons / icon).string() << "\n";
    }
    ::mkfifo((icons / "fifo.png").c_str(), 0600);
    // One bit a pixel and all alike: a few kilobytes that decode to 30 million pixels.
    QImage huge(5500, 5500, QImage::Format_Mono);
    huge.fill(0);
    huge.save(QString::fromStdString((icons / "huge.png").string()), "PNG");
    QImage plain(40, 40, QImage::Format_ARGB32);
    plain.fill(QColor(20, 160, 90));
    plain.save(QString::fromStdString((icons / "plain.png").string()), "PNG");

    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    std::string existing = dataDirs != nullptr && *dataDirs != '\0' ? dataDirs : "/usr/local/share:/usr/share";
    ::setenv("XDG_DATA_DIRS", ((root.path() / "share").string() + ":" + existing).c_str(), 1);
  }
};
IconFileFolders& iconFolders() {
  static IconFileFolders folders;
  return folders;
}
[[maybe_unused]] const IconFileFolders& iconFoldersBeforeMain = iconFolders();

// The catalog as the host makes it, with the favourites from the list file
// (the desktop's own settings schema is not asked).
struct Catalog {
  std::shared_ptr<PlatformThread> thread = std::make_shared<PlatformThread>(ThreadName("VemoraIconsTest"));
  std::shared_ptr<GLibSignalInbox> changes = std::make_shared<GLibSignalInbox>();
  std::shared_ptr<DesktopEntryIndex> index = std::make_shared<DesktopEntryIndex>(changes);
  std::shared_ptr<DesktopFavouritesPreferences> favourites =
      std::make_shared<DesktopFavouritesPreferences>(thread, index, changes, "org.vemora.test.absent");
  std::shared_ptr<EwmhAppCatalogWorkspace> workspace = std::make_shared<EwmhAppCatalogWorkspace>(thread, index);
  std::shared_ptr<MacAppCatalogService> service = std::make_shared<MacAppCatalogService>(
      std::make_shared<EventRecorder>(), std::make_shared<DockPreferencesAppSource>(favourites), workspace,
      std::make_shared<SystemMacAppCatalogClock>());
};

class DesktopIconFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto missing = test::missingX11Display()) {
      if (test::testDesktopRequired()) FAIL() << *missing;
      GTEST_SKIP() << *missing;
    }
    static int argc = 1;
    static char name[] = "vemora-tests";
    static char* argv[] = {name, nullptr};
    application_ = std::make_unique<QGuiApplication>(argc, argv);
    ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    std::filesystem::create_directories(config_.path() / "Vemora");
  }

  template <class T>
  T await(asio::awaitable<T> operation) {
    auto future = asio::co_spawn(pool_.executor(), std::move(operation), asio::use_future);
    return test::runEventsUntil(future, std::chrono::seconds(60));
  }

  std::filesystem::path favouritesList() const { return config_.path() / "Vemora/favorite-apps"; }

  std::unique_ptr<QGuiApplication> application_;
  test::TemporaryDirectory config_;
  Catalog catalog_;
  test::IoThreadPool pool_{2};
};

TEST_F(DesktopIconFiles, TheListWithIconsAnswersAndLeavesOutIconsThatAreNoSmallRegularImages) {
  std::ofstream(favouritesList()) << fifoIconApp << "\n" << hugeIconApp << "\n" << plainIconApp << "\n";
  test::FifoWatchdog watchdog(iconFolders().icons / "fifo.png");
  auto apps = await(catalog_.service->list(true, true));
  EXPECT_FALSE(watchdog.stop()) << "the icon's FIFO was opened and waited on";

  std::map<std::string, HostAppInfo> byID;
  for (const auto& app : apps) byID[app.appID] = app;
  ASSERT_EQ(byID.count(fifoIconApp) + byID.count(hugeIconApp) + byID.count(plainIconApp), 3u);
  EXPECT_FALSE(byID[fifoIconApp].iconPNG);
  EXPECT_FALSE(byID[hugeIconApp].iconPNG) << "decoding would cost seconds of the catalog's thread for every size";
  EXPECT_EQ(byID[hugeIconApp].iconSize, 0u);
  ASSERT_TRUE(byID[plainIconApp].iconPNG);
  QImage png =
      QImage::fromData(byID[plainIconApp].iconPNG->data(), static_cast<int>(byID[plainIconApp].iconPNG->size()));
  EXPECT_EQ(png.size(), QSize(64, 64));
  EXPECT_EQ(png.pixelColor(32, 32), QColor(20, 160, 90));
}

TEST_F(DesktopIconFiles, AFavouritesListThatIsAFifoListsNoFavourites) {
  ASSERT_EQ(::mkfifo(favouritesList().c_str(), 0600), 0);
  test::FifoWatchdog watchdog(favouritesList());
  auto tiles = await(catalog_.favourites->copyAppValue("persistent-apps"));
  EXPECT_FALSE(watchdog.stop()) << "the favourites FIFO was opened and waited on";
  ASSERT_TRUE(tiles);
  EXPECT_TRUE(tiles->empty());
}

// The catalog made and ended many times in a row, with the display and
// without, each time with its icons drawn just before the end: the work its
// icon threads still do then (the decoders started ahead, the idle end each
// drawing sets) finds everything it reaches, and the end waits for no idle end.
TEST_F(DesktopIconFiles, TheCatalogIsMadeAndEndedManyTimesInARowWithItsIconsJustDrawn) {
  test::HangWatchdog watchdog("making and ending the app catalog", std::chrono::seconds(240));
  std::ofstream(favouritesList()) << plainIconApp << "\n";
  auto plainEntry = FileURL::fromPath((iconFolders().root.path() / "share/applications" / plainIconApp).string());
  ASSERT_TRUE(plainEntry);
  for (bool withDisplay : {true, false}) {
    std::optional<test::DisplayVariable> noDisplay;
    if (!withDisplay) noDisplay.emplace(std::nullopt);
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE((withDisplay ? "with the display, round " : "without a display, round ") + std::to_string(round));
      auto catalog = std::make_unique<Catalog>();
      std::optional<Bytes> icon;
      if (withDisplay) {
        // The list as a phone asks it.
        auto apps = await(catalog->service->list(true, true));
        auto plain =
            std::find_if(apps.begin(), apps.end(), [](const HostAppInfo& app) { return app.appID == plainIconApp; });
        ASSERT_NE(plain, apps.end());
        icon = plain->iconPNG;
      } else {
        // Listing needs the display; the workspace draws an entry's icon without it.
        icon = await(catalog->workspace->iconPNG(*plainEntry, 64, IconDemand{}));
      }
      EXPECT_TRUE(icon);

      auto begun = std::chrono::steady_clock::now();
      catalog.reset();
      EXPECT_LT(std::chrono::steady_clock::now() - begun, IconRenderThreads::idleTime)
          << "the end waited for an idle end";
    }
  }
}

}  // namespace
}  // namespace vemora
