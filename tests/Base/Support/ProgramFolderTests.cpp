#include "Base/Support/ProgramFolder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "support/TemporaryDirectory.hpp"

namespace vemora {
namespace {

namespace folder_detail = ProgramFolder::program_folder_detail;

// Without an answer from the kernel there is no program: never a bare or
// relative name, which would be looked up in the current folder.
TEST(ProgramFolder, OnlyAnAbsolutePathTheLinkNamesIsTheProgram) {
  test::TemporaryDirectory folder;
  std::filesystem::create_symlink("/opt/vemora/bin/vemora-host", folder.path() / "absolute");
  std::filesystem::create_symlink("vemora-host", folder.path() / "bare");
  std::filesystem::create_directory(folder.path() / "not-a-link");
  struct Case {
    const char* link;
    std::optional<std::filesystem::path> program;
  };
  for (const Case& c : {
           Case{"absolute", "/opt/vemora/bin/vemora-host"},
           Case{"bare", std::nullopt},
           Case{"missing", std::nullopt},
           Case{"not-a-link", std::nullopt},
       }) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(folder_detail::programNamedBy(folder.path() / c.link), c.program);
  }
}

TEST(ProgramFolder, TheRunningProgramIsThisTestsAndItsFolderHoldsIt) {
  const std::optional<std::filesystem::path> program = ProgramFolder::program();
  ASSERT_TRUE(program);
  EXPECT_EQ(program->filename(), "vemora_base_tests");
  EXPECT_EQ(ProgramFolder::folder(), program->parent_path());
  EXPECT_TRUE(std::filesystem::is_regular_file(*program));
}

}  // namespace
}  // namespace vemora
