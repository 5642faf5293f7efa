/*
 * Checks that host value types behave as values: HostKeyModifiers works as a bit set with named
 * members, and media actions, app info and browser control errors compare by their contents.
 */
#include <gtest/gtest.h>

#include "MacHostCore/PlatformInterfaces/HostAppInfo.hpp"
#include "MacHostCore/PlatformInterfaces/HostBrowserTypes.hpp"
#include "MacHostCore/PlatformInterfaces/HostInputTypes.hpp"
#include "MacHostCore/PlatformInterfaces/HostMediaTypes.hpp"

namespace vemora {
namespace {

TEST(HostKeyModifiers, OptionSetOperations) {
  HostKeyModifiers shiftMeta = HostKeyModifiers::shift | HostKeyModifiers::meta;
  // shift is 1 and meta 8, so together 9; control is 2 and alt 4, as the later sums show.
  EXPECT_EQ(shiftMeta.rawValue, 9);

  // A raw value with no named bit is kept as given but contains none of the named members.
  HostKeyModifiers foreign(16);
  EXPECT_EQ(foreign.rawValue, 16);
  for (auto member :
       {HostKeyModifiers::shift, HostKeyModifiers::control, HostKeyModifiers::alt, HostKeyModifiers::meta}) {
    EXPECT_FALSE(foreign.contains(member));
  }

  HostKeyModifiers set = HostKeyModifiers::control;
  // insert reports in first whether the member was not yet present.
  EXPECT_FALSE(set.insert(HostKeyModifiers::control).first);
  EXPECT_EQ(set.rawValue, 2);
  EXPECT_TRUE(set.insert(HostKeyModifiers::alt).first);
  EXPECT_EQ(set.rawValue, 6);

  // remove returns the member if it was present, else nullopt; update inserts and returns the
  // member only if it was already there, leaving control and meta, 2 + 8 = 10.
  EXPECT_EQ(set.remove(HostKeyModifiers::shift), std::nullopt);
  EXPECT_EQ(set.remove(HostKeyModifiers::alt), HostKeyModifiers::alt);
  EXPECT_EQ(set.update(HostKeyModifiers::control), HostKeyModifiers::control);
  EXPECT_EQ(set.update(HostKeyModifiers::meta), std::nullopt);
  EXPECT_EQ(set.rawValue, 10);

  EXPECT_TRUE(HostKeyModifiers::meta.isSubset(set));
  EXPECT_TRUE(set.isSuperset(HostKeyModifiers::control));
  EXPECT_TRUE(set.isDisjoint(HostKeyModifiers::shift));
  // With meta in the set, removing it and toggling it both leave control.
  EXPECT_EQ((set - HostKeyModifiers::meta), HostKeyModifiers::control);
  EXPECT_EQ((set ^ HostKeyModifiers::meta), HostKeyModifiers::control);
  EXPECT_TRUE(HostKeyModifiers().isEmpty());
}

TEST(HostValueTypes, Equality) {
  EXPECT_EQ(HostMediaAction::setVolume(40), HostMediaAction::setVolume(40));
  EXPECT_NE(HostMediaAction::setVolume(40), HostMediaAction::setVolume(41));
  EXPECT_NE(HostMediaAction::setVolume(40), HostMediaAction::mute());

  // Icon bytes take part in equality.
  HostAppInfo withIcon{"a", "A", true, false, Bytes{1, 2}, 64};
  HostAppInfo otherIcon = withIcon;
  otherIcon.iconPNG = Bytes{1, 3};
  EXPECT_NE(withIcon, otherIcon);

  EXPECT_EQ(HostMediaState{}, HostMediaState{});

  // Same action, reason and message but a different kind: the errors differ, and what() returns
  // the message.
  auto denied = HostBrowserControlError::operationDenied(HostBrowserAction::back,
                                                         HostBrowserFailureReason::noSupportedBrowserFocused, "m");
  auto failed = HostBrowserControlError::operationFailed(HostBrowserAction::back,
                                                         HostBrowserFailureReason::noSupportedBrowserFocused, "m");
  EXPECT_NE(denied, failed);
  EXPECT_STREQ(denied.what(), "m");
}

}  // namespace
}  // namespace vemora
