// A launch's look through a state folder of many files (PrivateFolder::check,
// which both programs run before anything else): files of another user, each
// a problem the launch names, and files of ours that the group may write (a
// user private group with umask 002), each asking whether the group is ours
// alone. Files of another user need root to make; without it that benchmark
// skips.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "Base/Support/PrivateFolder.hpp"
#include "support/TemporaryDirectory.hpp"

namespace {

using namespace vemora;

// A folder of `count` files, each with `mode` and, when given, `owner`.
void fill(const std::filesystem::path& folder, std::int64_t count, mode_t mode, std::optional<uid_t> owner) {
  for (std::int64_t file = 0; file < count; ++file) {
    const std::filesystem::path path = folder / ("file-" + std::to_string(file));
    std::ofstream(path) << "x";
    ::chmod(path.c_str(), mode);
    if (owner && ::chown(path.c_str(), *owner, *owner) != 0) return;
  }
}

void checkFolder(benchmark::State& state, mode_t mode, std::optional<uid_t> owner) {
  if (owner && ::geteuid() != 0) {
    state.SkipWithError("only root can make files of another user");
    return;
  }
  test::TemporaryDirectory folder;
  fill(folder.path(), state.range(0), mode, owner);
  std::size_t named = 0;
  for (auto _ : state) {
    FileProblems problems;
    PrivateFolder::check(folder.path(), "state folder", {}, problems);
    named = problems.size();
    benchmark::DoNotOptimize(named);
  }
  state.counters["problems"] = static_cast<double>(named);
}

void BM_FilesOfAnotherUser(benchmark::State& state) { checkFolder(state, 0644, 65534); }
void BM_GroupWritableFilesOfOurs(benchmark::State& state) { checkFolder(state, 0660, std::nullopt); }

BENCHMARK(BM_FilesOfAnotherUser)->Arg(1000)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GroupWritableFilesOfOurs)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
