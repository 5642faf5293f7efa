// A launched program gets the environment the desktop gave us, not the variables
// the host set for its own libraries.
#include "MacHostPlatform/Apps/linux/GioAppLauncher.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Base/Support/ProcessOnlyEnvironment.hpp"
#include "support/Eventually.hpp"
#include "support/TemporaryDirectory.hpp"

namespace vemora {
namespace {

// If the file cannot be opened, the stream reads as empty, so this returns an empty string instead
// of throwing.
std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(GioAppLauncher, ALaunchedProgramGetsBackWhatTheHostSetForItselfAlone) {
  test::TemporaryDirectory folder;
  const auto script = folder.path() / "print-environment";
  const auto output = folder.path() / "environment";
  // "${VAR-unset}" prints "unset" only when the variable is absent, not when it is empty. Writing
  // to .part and then renaming means the output file appears only once it is complete.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s|%s' \"${VEMORA_TEST_WAS_UNSET-unset}\" "
                           "\"$VEMORA_TEST_WAS_SET\" \"$VEMORA_TEST_UNTOUCHED\" >"
                        << output << ".part && mv " << output << ".part " << output << "\n";
  // Only the owner's execute bit lets the desktop entry's Exec run the script.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const auto entry = folder.path() / "print-environment.desktop";
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Print\nExec=" << script.string() << "\n";

  ::unsetenv("VEMORA_TEST_WAS_UNSET");
  ::setenv("VEMORA_TEST_WAS_SET", "the desktop's", 1);
  ::setenv("VEMORA_TEST_UNTOUCHED", "kept", 1);
  // Traced outcome: the launched program should see WAS_UNSET absent again, WAS_SET back at "the
  // desktop's", and UNTOUCHED still "kept".
  setForThisProcessOnly("VEMORA_TEST_WAS_UNSET", "ours");
  setForThisProcessOnly("VEMORA_TEST_WAS_SET", "ours");
  // A second setting keeps the first one's memory of the desktop's value.
  setForThisProcessOnly("VEMORA_TEST_WAS_SET", "ours again");
  EXPECT_STREQ(std::getenv("VEMORA_TEST_WAS_SET"), "ours again");

  launchDesktopEntry(entry.string());

  // The test polls for the output file after launchDesktopEntry returns and does not rely on that
  // call alone.
  ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(output); }));
  EXPECT_EQ(fileText(output), "unset|the desktop's|kept");
}

}  // namespace
}  // namespace vemora
