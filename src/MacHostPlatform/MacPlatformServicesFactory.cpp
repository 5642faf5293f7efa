#include "MacHostPlatform/MacPlatformServicesFactory.hpp"

#include <memory>
#include <string>

#include "Base/Support/ConsoleLines.hpp"
#include "InputInjector/InputInjector.hpp"
#include "InputInjector/linux/XTestEventBackend.hpp"
#include "MacHostPlatform/Apps/linux/SystemAppCatalog.hpp"
#include "MacHostPlatform/Browser/linux/LinuxBrowserControl.hpp"
#include "MacHostPlatform/EventRecorder.hpp"
#include "MacHostPlatform/MacClipboardService.hpp"
#include "MacHostPlatform/MacInputService.hpp"
#include "MacHostPlatform/MacLockStateService.hpp"
#include "MacHostPlatform/MacSystemCommandService.hpp"
#include "MacHostPlatform/Media/MacMediaControlService.hpp"
#include "MacHostPlatform/Media/MacSystemVolumeController.hpp"
#include "MacHostPlatform/Media/linux/PulseAudioVolume.hpp"
#include "MacHostPlatform/linux/EwmhShowDesktop.hpp"
#include "MacHostPlatform/linux/LogindSessionSource.hpp"
#include "MacHostPlatform/linux/LogindSystemActions.hpp"
#include "MacHostPlatform/linux/QtPasteboard.hpp"
#include "MacHostPlatform/linux/SessionManagerDialogs.hpp"

namespace vemora::MacPlatformServicesFactory {
namespace {

// The desktop of a dry run that has no X display. A dry run posts nothing, so it
// needs no display: it only asks where the pointer is (nowhere known, so every
// click counts as a first click) and, when a phone leaves, to let go of what it
// holds (nothing).
class DisplaylessEventBackend final : public EventBackend {
 public:
  bool moveMouseRelative(std::int64_t, std::int64_t, std::optional<MouseButton>) override { return false; }
  bool scroll(std::int32_t, std::int32_t) override { return false; }
  bool mouse(MouseButton, bool, int) override { return false; }
  bool mouseDrag(MouseButton, std::int64_t, std::int64_t) override { return false; }
  std::optional<Point> cursorLocation() override { return std::nullopt; }
  bool key(std::uint16_t, bool) override { return false; }
  bool text(char16_t, bool) override { return false; }
  bool mediaKey(MediaKey, bool) override { return false; }
  void releaseHeld() override {}
  double doubleClickInterval() override { return 0.5; }
};

// Input is posted through XTest on the X display that DISPLAY names.
std::shared_ptr<MacInputService> makeInputService(bool dryRun, InputInjector::Logger logger,
                                                  std::shared_ptr<EventRecorder> recorder) {
  if (!dryRun) return MacInputService::make(false, std::move(logger), &XTestEventBackend::open, std::move(recorder));
  try {
    return std::make_shared<MacInputService>(std::make_unique<InputInjector>(true, logger, &XTestEventBackend::open),
                                             recorder);
  } catch (const HostError&) {
    auto displayless = [](asio::any_io_executor) -> std::unique_ptr<EventBackend> {
      return std::make_unique<DisplaylessEventBackend>();
    };
    return std::make_shared<MacInputService>(
        std::make_unique<InputInjector>(true, std::move(logger), std::move(displayless)), std::move(recorder));
  }
}

}  // namespace

HostPlatformServices make(bool dryRun, std::optional<std::filesystem::path> recordEventsPath) {
  // First, so that the recording file is fresh before any service can write to it.
  auto recorder = std::make_shared<EventRecorder>(std::move(recordEventsPath));
  InputInjector::Logger injectorLogger = [recorder](LogSeverity severity, const std::string& line) {
    recorder->record(line);
    printLine(LogCategory::injector, severity, ConsoleStream::output, line);
  };
  std::shared_ptr<MacInputService> input = makeInputService(dryRun, std::move(injectorLogger), recorder);
  // The volume is the default sink's of the PulseAudio server.
  auto volume = std::make_shared<MacSystemVolumeController>(std::make_shared<PulseAudioVolume>(), kVolumeStepSize);
  auto media = std::make_shared<MacMediaControlService>(input, recorder, dryRun, std::move(volume));
  auto clipboard = std::make_shared<MacClipboardService>(recorder, std::make_shared<QtPasteboard>());
  std::shared_ptr<MacAppCatalogService> apps = makeSystemAppCatalogService(recorder);
  std::shared_ptr<MacBrowserControlService> browser = makeLinuxBrowserControlService(recorder, input, dryRun);
  auto logind = std::make_shared<LogindSystemActions>(std::make_shared<SessionManagerDialogs>());
  auto system = std::make_shared<MacSystemCommandService>(recorder, dryRun, logind, logind,
                                                          std::make_shared<EwmhShowDesktop>(), logind);
  // The lock state is logind's record of this login session.
  auto lockState = std::make_shared<MacLockStateService>(std::make_unique<LogindSessionSource>(kLockStatePollInterval));
  auto diagnostics = [recorder](const std::string& line) { recorder->record(line); };
  return HostPlatformServices{input, clipboard, apps, browser, media, system, lockState, diagnostics};
}

}  // namespace vemora::MacPlatformServicesFactory
