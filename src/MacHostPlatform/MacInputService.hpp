#pragma once

#include <memory>
#include <optional>

#include "Base/HostError.hpp"
#include "InputInjector/InputInjector.hpp"
#include "MacHostCore/PlatformInterfaces/InputInjecting.hpp"
#include "MacHostPlatform/EventRecorder.hpp"

namespace vemora {

// The host's pointer, button, key, text and media-key input: records one line per
// command (never what is typed: text by its number of characters, keys by usage),
// then hands it to the injector, which posts it on the desktop. Keeps no state of its
// own; callable from several tasks at once. The injector's own failures reach only
// its logger: a command fails only when the phone asks for something unsupported, or
// when there is no desktop to act on.
class MacInputService final : public InputInjecting {
 public:
  MacInputService(std::unique_ptr<InputInjector> injector, std::shared_ptr<EventRecorder> recorder);
  // Without a desktop: every command records its line, then fails with `unavailable`.
  MacInputService(HostError unavailable, std::shared_ptr<EventRecorder> recorder);

  // Over the desktop's event backend that `makeBackend` makes, the injector logging
  // to `injectorLogger`. When the backend cannot be made (HostError: no X display),
  // the service is built all the same and every command fails with that error, so a
  // host without a desktop still starts.
  static std::shared_ptr<MacInputService> make(bool dryRun, InputInjector::Logger injectorLogger,
                                               InputInjector::BackendFactory makeBackend,
                                               std::shared_ptr<EventRecorder> recorder);

  asio::awaitable<void> moveMouse(std::int32_t dx, std::int32_t dy) override;
  asio::awaitable<void> scroll(std::int32_t dx, std::int32_t dy) override;
  asio::awaitable<void> mouse(HostMouseButton button, HostButtonAction action) override;
  asio::awaitable<void> key(std::uint32_t usage, HostKeyAction action, HostKeyModifiers modifiers) override;
  asio::awaitable<void> text(std::string text, TaskHandle task) override;
  asio::awaitable<void> mediaKey(HostMediaAction action) override;
  asio::awaitable<void> releaseHeldInput() override;

 private:
  // Throws why there is no injector.
  InputInjector& injector() const;

  std::unique_ptr<InputInjector> injector_;
  std::shared_ptr<EventRecorder> recorder_;
  std::optional<HostError> unavailable_;
};

}  // namespace vemora
