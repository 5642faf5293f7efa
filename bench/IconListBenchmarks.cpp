// An app list's icons as the system ships them: 30 favourites' icons, up to ten
// hicolor names looked up in the icon themes and PNG and (symbolic) SVG files
// of Adwaita named by their paths, half and half, each rendered to the list's
// 64 pixels as the app catalog renders them, on the catalog's icon threads
// (IconRenderThreads) as a new host's first list. Each icon goes through the
// image decoder process, which this build made. Runs where the system's themes
// are installed (hicolor, Adwaita); skips otherwise. One round each; take
// figures with --benchmark_repetitions=5.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "MacHostPlatform/Apps/linux/DesktopIconRenderer.hpp"
#include "MacHostPlatform/Apps/linux/IconRenderThreads.hpp"
#include "MacHostPlatform/Apps/linux/IconThemeLookup.hpp"
#include "MacHostPlatform/Images/ImageDecoderProcess.hpp"

namespace {

using namespace vemora;

// The first `count` files of `folder` whose names end in `suffix`, by name.
// (Adwaita's PNG folders hold symbolic icons beside the coloured ones; its SVGs
// are all symbolic.)
std::vector<std::string> filesIn(const std::filesystem::path& folder, const std::string& suffix, std::size_t count) {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::string name = entry.path().filename().string();
    if (name.ends_with(suffix) && (suffix == ".svg" || name.find("symbolic") == std::string::npos)) {
      files.push_back(entry.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  files.resize(std::min(files.size(), count));
  return files;
}

// Renders `icon` on `threads` and counts it when it is drawn.
asio::awaitable<void> askIcon(IconRenderThreads* threads, std::shared_ptr<IconThemeLookup> themes, std::string icon,
                              std::atomic<std::size_t>* rendered) {
  auto render = [themes, icon](std::stop_token stop) {
    return renderDesktopIconPNG(icon, *themes, "Adwaita", 64, std::move(stop));
  };
  if (co_await threads->run(render, IconDemand())) ++*rendered;
}

std::vector<std::string> systemIcons() {
  // Up to ten names that hicolor has in any size and format, as installed
  // applications name their icons; Adwaita's files make up the rest.
  std::set<std::string> names;
  std::error_code error;
  for (const auto& size : std::filesystem::directory_iterator("/usr/share/icons/hicolor", error)) {
    for (const char* format : {".png", ".svg"}) {
      for (const auto& file : filesIn(size.path() / "apps", format, 100)) {
        names.insert(std::filesystem::path(file).stem().string());
      }
    }
  }
  std::vector<std::string> icons(names.begin(), names.end());
  icons.resize(std::min<std::size_t>(icons.size(), 10));
  std::size_t pngCount = (30 - icons.size()) / 2;
  auto pngs = filesIn("/usr/share/icons/Adwaita/48x48/legacy", ".png", pngCount);
  auto svgs = filesIn("/usr/share/icons/Adwaita/scalable/devices", ".svg", 30 - icons.size() - pngCount);
  icons.insert(icons.end(), pngs.begin(), pngs.end());
  icons.insert(icons.end(), svgs.begin(), svgs.end());
  return icons;
}

// The first list of a new host: its icon threads made (they start their
// decoders), then the 30 icons asked at once, `range(0)` milliseconds later
// (0: as the threads start; 1000: a phone that asks a second after the host
// started), timed from the ask to the last icon.
void BM_FirstIconList(benchmark::State& state) {
  ImageDecoderProcess::useExecutable(VEMORA_IMAGE_DECODER_PATH);
  const std::vector<std::string> icons = systemIcons();
  if (icons.size() < 30) {
    state.SkipWithError("the system's icon themes (hicolor, Adwaita) are not installed");
    return;
  }
  std::size_t drawn = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new lookup each time, as a new host starts: its theme indexes unread.
    auto themes = std::make_shared<IconThemeLookup>(IconThemeLookup::standardBaseDirectories());
    auto threads = std::make_unique<IconRenderThreads>(64);
    std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
    state.ResumeTiming();
    asio::io_context asking;
    std::atomic<std::size_t> rendered = 0;
    for (const std::string& icon : icons) {
      asio::co_spawn(asking, askIcon(threads.get(), themes, icon, &rendered), [](std::exception_ptr failure) {
        if (failure) std::rethrow_exception(failure);
      });
    }
    asking.run();
    state.PauseTiming();
    drawn = rendered;
    threads.reset();
    state.ResumeTiming();
  }
  state.counters["drawn"] = static_cast<double>(drawn);
}
BENCHMARK(BM_FirstIconList)->Arg(0)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
