/*
 * Tests the tray icon: the built-in artwork loads as a mask icon with both an 18-point and a
 * 36-point size and is returned as one shared object, and a missing artwork path still yields a
 * usable icon.
 */
#include "HostMenuApp/Support/AppImages.hpp"

#include <gtest/gtest.h>

#include "HostMenuApp/support/OffscreenApplication.hpp"

namespace vemora {
namespace {

TEST(AppImages, TheTrayIconIsTheBuiltInArtworkAtEighteenPointsMarkedAsAMask) {
  // Icons and pixmaps need a Qt application object; the offscreen one needs no display.
  auto application = test::makeOffscreenApplication();
  const QIcon& icon = AppImages::menuBar();
  ASSERT_FALSE(icon.isNull());
  EXPECT_TRUE(icon.isMask());
  EXPECT_TRUE(icon.availableSizes().contains(QSize(18, 18)));
  // The dense-screen artwork is found beside it.
  EXPECT_TRUE(icon.availableSizes().contains(QSize(36, 36)));
  EXPECT_EQ(&AppImages::menuBar(), &icon);
}

TEST(AppImages, WithoutTheArtworkTheTrayStillGetsAnIcon) {
  auto application = test::makeOffscreenApplication();
  // A resource path with no image behind it still gives a non-null icon with a pixmap at the tray
  // size.
  QIcon icon = AppImages::menuBarFrom(":/VemoraHostMenuApp/missing.png");
  EXPECT_FALSE(icon.isNull());
  EXPECT_FALSE(icon.pixmap(AppImages::menuBarPoints).isNull());
}

}  // namespace
}  // namespace vemora
