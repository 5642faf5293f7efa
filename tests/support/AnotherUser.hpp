#pragma once

// Files and folders of a user other than the one the tests run as, as another
// local user would plant them: made real by giving them to an unused uid, which
// only root can. CI runs the tests as root; anyone else skips these cases.
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace vemora::test {

// Not 65534: that uid is the product's user when the suite runs as root
// (UnprivilegedUser.hpp), and another user must be someone else.
inline constexpr uid_t anotherUser = 65533;
// As the host's lines name it: "belongs to another user (uid 65533)".
inline const std::string anotherUid = std::to_string(anotherUser);

// Gives `path` itself (a link is not followed) to the other user; whether it could.
inline bool handToAnotherUser(const std::filesystem::path& path) {
  return ::lchown(path.c_str(), anotherUser, anotherUser) == 0;
}

// Gives the group of `path` itself to the other user's group, which the user
// running the program does not have to themselves: its group bits then count
// as other users' (a group that is the user's alone does not); whether it could.
inline bool handGroupToAnotherUser(const std::filesystem::path& path) {
  return ::lchown(path.c_str(), static_cast<uid_t>(-1), anotherUser) == 0;
}

}  // namespace vemora::test

#define REQUIRE_HANDING_TO_ANOTHER_USER(path) \
  if (!vemora::test::handToAnotherUser(path)) GTEST_SKIP() << "only root can give a file to another user"
#define REQUIRE_HANDING_GROUP_TO_ANOTHER_USER(path) \
  if (!vemora::test::handGroupToAnotherUser(path)) GTEST_SKIP() << "only root can give a file to another group"
