#pragma once

// A local account made for one test and removed after it, with a group of its
// own that lists no member, as useradd makes one on Debian: a user whose group
// is theirs alone, as with umask 002 and user private groups. (uid 65534's
// group is the primary group of system users too, so it is not that.) Only
// root can make one; a test that needs it skips otherwise.
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>

#include "support/ProcessLauncher.hpp"
#include "support/RunCommand.hpp"

namespace vemora::test {

class TemporaryAccount {
 public:
  TemporaryAccount() {
    static std::atomic<int> made{0};
    if (::geteuid() != 0) return;
    const std::string name = "vemora-t" + std::to_string(::getpid()) + "-" + std::to_string(++made);
    if (runCommand("useradd --no-create-home --user-group --home-dir /nonexistent --shell /usr/sbin/nologin " + name +
                   " 2>&1")
            .exitStatus != 0) {
      return;
    }
    name_ = name;
    if (const passwd* entry = ::getpwnam(name.c_str())) user_ = ProgramUser{entry->pw_uid, entry->pw_gid};
  }
  TemporaryAccount(const TemporaryAccount&) = delete;
  TemporaryAccount& operator=(const TemporaryAccount&) = delete;
  ~TemporaryAccount() {
    if (name_.empty()) return;
    // The group goes with the user unless another member is listed in it.
    runCommand("userdel " + name_ + " 2>&1; groupdel " + name_ + " >/dev/null 2>&1");
  }

  // Whom a program runs as to be this account; none when it could not be made.
  const std::optional<ProgramUser>& user() const { return user_; }

  // Lists `member`, another account, in this account's group too: the group is
  // then no longer the account's alone.
  bool listInGroup(const std::string& member) const {
    return runCommand("gpasswd --add " + member + " " + name_ + " >/dev/null 2>&1").exitStatus == 0;
  }

 private:
  std::string name_;
  std::optional<ProgramUser> user_;
};

}  // namespace vemora::test

#define REQUIRE_TEMPORARY_ACCOUNT(account) \
  if (!(account).user()) GTEST_SKIP() << "only root can make an account for the test"
