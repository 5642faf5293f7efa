#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "MacHostPlatform/Apps/linux/DesktopFavouritesPreferences.hpp"

namespace vemora {
namespace {

using ::testing::ElementsAre;

TEST(DesktopFavouritesList, OneDesktopIdPerLine) {
  EXPECT_THAT(DesktopFavouritesPreferences::favouriteIdsFromList(
                  " org.example.Mail.desktop \r\n\n\t\nfirefox-esr.desktop\nlast-without-newline.desktop"),
              ElementsAre("org.example.Mail.desktop", "firefox-esr.desktop", "last-without-newline.desktop"));
  EXPECT_TRUE(DesktopFavouritesPreferences::favouriteIdsFromList("").empty());
}

}  // namespace
}  // namespace vemora
