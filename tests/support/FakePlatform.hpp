#pragma once

#include <memory>

#include "MacHostCore/PlatformInterfaces/HostPlatformServices.hpp"
#include "support/FakeAppCatalog.hpp"
#include "support/FakeBrowserControl.hpp"
#include "support/FakeClipboard.hpp"
#include "support/FakeInput.hpp"
#include "support/FakeLockState.hpp"
#include "support/FakeMediaControl.hpp"
#include "support/FakeSystemCommands.hpp"

namespace vemora::test {

// One recording fake per service, and the bundle the runtime takes. The
// diagnostics sink records each line as a call of `diagnostics`.
struct FakePlatform {
  std::shared_ptr<FakeInput> input = std::make_shared<FakeInput>();
  std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
  std::shared_ptr<FakeAppCatalog> apps = std::make_shared<FakeAppCatalog>();
  std::shared_ptr<FakeBrowserControl> browser = std::make_shared<FakeBrowserControl>();
  std::shared_ptr<FakeMediaControl> media = std::make_shared<FakeMediaControl>();
  std::shared_ptr<FakeSystemCommands> system = std::make_shared<FakeSystemCommands>();
  std::shared_ptr<FakeLockState> lockState = std::make_shared<FakeLockState>();
  std::shared_ptr<CallRecorder> diagnostics = std::make_shared<CallRecorder>();

  // Without the sink when `withDiagnostics` is false.
  HostPlatformServices services(bool withDiagnostics = true) const {
    HostPlatformServices bundle{input, clipboard, apps, browser, media, system, lockState, {}};
    if (withDiagnostics) bundle.diagnostics = [sink = diagnostics](const std::string& line) { sink->record(line); };
    return bundle;
  }
};

}  // namespace vemora::test
