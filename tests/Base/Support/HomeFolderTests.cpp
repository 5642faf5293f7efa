/*
 * Checks the home-folder lookup steps in home_folder_detail. homeFolderFrom takes HOME when it is
 * set and not empty, otherwise the password database's entry, and otherwise "/".
 * passwordDatabaseHome matches getpwuid for this user and gives nothing for a uid with no entry.
 * xdgHomeFrom takes an absolute variable and otherwise joins its fallback onto the home.
 */
#include "Base/Support/HomeFolder.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace vemora {
namespace {

namespace detail = home_folder_detail;

TEST(HomeFolder, HomeIsTheVariableElseThePasswordDatabaseElseTheRootNeverTheTemporaryDirectory) {
  struct Case {
    const char* home;
    std::optional<std::string> database;
    const char* expected;
  };
  for (const Case& c : {
           Case{"/home/u", "/var/lib/u", "/home/u"},
           Case{nullptr, "/var/lib/u", "/var/lib/u"},
           Case{"", "/var/lib/u", "/var/lib/u"},
           Case{nullptr, std::nullopt, "/"},
       }) {
    SCOPED_TRACE(c.home == nullptr ? "HOME unset" : std::string("HOME=") + c.home);
    int lookups = 0;
    // Counts the calls, so the test can show the database is only asked when HOME gives nothing.
    auto database = [&] {
      ++lookups;
      return c.database;
    };
    EXPECT_EQ(detail::homeFolderFrom(c.home, database), c.expected);
    // An empty HOME counts as unset and leads to one lookup; a nonempty one leads to none.
    EXPECT_EQ(lookups, c.home != nullptr && c.home[0] != '\0' ? 0 : 1) << "the database only when HOME says nothing";
  }
}

TEST(HomeFolder, ThePasswordDatabasesHomeIsThisUsersEntrys) {
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr) << "no entry for uid " << ::getuid();
  EXPECT_EQ(detail::passwordDatabaseHome(::getuid()), std::string(entry->pw_dir));
  // A uid that no entry has.
  EXPECT_EQ(detail::passwordDatabaseHome(4'000'000'000u), std::nullopt);
}

TEST(HomeFolder, AnXdgBaseIsTheVariableWhenAbsoluteElseBelowTheHome) {
  const auto home = [] { return std::filesystem::path("/home/u"); };
  EXPECT_EQ(detail::xdgHomeFrom("/srv/data", home, ".local/share"), "/srv/data");
  // A relative path is invalid and ignored, as the base-directory rules say.
  EXPECT_EQ(detail::xdgHomeFrom("relative", home, ".local/share"), "/home/u/.local/share");
  // An empty or unset variable falls back just as a relative one does.
  EXPECT_EQ(detail::xdgHomeFrom("", home, ".config"), "/home/u/.config");
  EXPECT_EQ(detail::xdgHomeFrom(nullptr, home, ".config"), "/home/u/.config");
}

}  // namespace
}  // namespace vemora
