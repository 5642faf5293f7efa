/*
 * Builds a HostPlatformServices bundle whose services act on nothing and only write one line per
 * call to a shared log callback. Each class keeps its own const copy of the callback and formats
 * its arguments with description, boolText or std::to_string before completing. The clipboard is
 * the only one holding state: a text guarded by a mutex. placeholderServices hands the same
 * callback to every service and again as the bundle's last member.
 */
#include "HeadlessHost/PlaceholderServices.hpp"

#include <memory>
#include <mutex>
#include <optional>

#include "Base/Async/WithLock.hpp"
#include "Base/HostError.hpp"
#include "MacHostCore/PlatformInterfaces/HostValueText.hpp"
#include "MacHostCore/PlatformInterfaces/StaticHostLockStateService.hpp"

namespace vemora {
namespace {

using Log = std::function<void(const std::string&)>;

std::string boolText(bool value) { return value ? "true" : "false"; }

class PlaceholderInput final : public InputInjecting {
 public:
  explicit PlaceholderInput(Log log) : log_(std::move(log)) {}

  asio::awaitable<void> moveMouse(std::int32_t dx, std::int32_t dy) override {
    log_("placeholder.input.moveMouse(" + std::to_string(dx) + "," + std::to_string(dy) + ")");
    co_return;
  }
  asio::awaitable<void> scroll(std::int32_t dx, std::int32_t dy) override {
    log_("placeholder.input.scroll(" + std::to_string(dx) + "," + std::to_string(dy) + ")");
    co_return;
  }
  asio::awaitable<void> mouse(HostMouseButton button, HostButtonAction action) override {
    log_("placeholder.input.mouse(" + description(button) + "," + description(action) + ")");
    co_return;
  }
  // Key by key, the usages would spell out what the user types, passwords included.
  asio::awaitable<void> key(std::uint32_t, HostKeyAction action, HostKeyModifiers modifiers) override {
    log_("placeholder.input.key(" + description(action) + ",modifiers=" + description(modifiers) + ")");
    co_return;
  }
  // Only the length is logged, so typed text never reaches a line. The TaskHandle goes unused.
  asio::awaitable<void> text(std::string text, TaskHandle) override {
    log_("placeholder.input.text(length=" + std::to_string(text.size()) + ")");
    co_return;
  }
  asio::awaitable<void> mediaKey(HostMediaAction action) override {
    log_("placeholder.input.mediaKey(" + description(action) + ")");
    co_return;
  }
  asio::awaitable<void> releaseHeldInput() override {
    log_("placeholder.input.releaseHeldInput()");
    co_return;
  }

 private:
  const Log log_;
};

class PlaceholderClipboard final : public ClipboardService {
 public:
  explicit PlaceholderClipboard(Log log) : log_(std::move(log)) {}

  asio::awaitable<std::optional<std::string>> getText(std::int64_t maxBytes) override {
    log_("placeholder.clipboard.getText(maxBytes=" + std::to_string(maxBytes) + ")");
    // The text is copied out under the lock and measured afterwards, so the size check never holds
    // mutex_. The call is logged before the check, so a refused read still leaves its line.
    std::optional<std::string> text = withLock(mutex_, [&] { return text_; });
    // Stored text longer than maxBytes throws: 10 bytes with maxBytes 8 fails, while 8 bytes
    // passes. A negative maxBytes refuses even empty text, but an empty clipboard returns nullopt
    // whatever the limit.
    if (text && static_cast<std::int64_t>(text->size()) > maxBytes) {
      throw HostError::operationFailed("Clipboard text exceeds " + std::to_string(maxBytes) + " bytes.");
    }
    co_return text;
  }
  asio::awaitable<void> setText(std::string text) override {
    log_("placeholder.clipboard.setText(length=" + std::to_string(text.size()) + ")");
    // Replaces any earlier text. The length is logged beforehand because `text` is moved from
    // inside the lock.
    withLock(mutex_, [&] { text_ = std::move(text); });
    co_return;
  }

 private:
  const Log log_;
  // Guards text_, which getText copies and setText replaces.
  std::mutex mutex_;
  std::optional<std::string> text_;
};

// The catalog is empty, so every app asked for by ID is not found. Those calls
// throw before they suspend, which a caller that awaits them cannot tell apart.
class PlaceholderAppCatalog final : public AppCatalogService {
 public:
  explicit PlaceholderAppCatalog(Log log) : log_(std::move(log)) {}

  asio::awaitable<std::vector<HostAppInfo>> list(bool includeIcons) override {
    log_("placeholder.apps.list(" + boolText(includeIcons) + ")");
    co_return std::vector<HostAppInfo>{};
  }
  asio::awaitable<std::vector<HostAppInfo>> list(bool includeIcons, bool forceRefresh) override {
    log_("placeholder.apps.list(" + boolText(includeIcons) + "," + boolText(forceRefresh) + ")");
    co_return std::vector<HostAppInfo>{};
  }
  asio::awaitable<HostAppInfo> icon(std::string appID, std::uint32_t preferredSize) override {
    // The appID is logged as given, and the call throws notFound whatever the ID.
    log_("placeholder.apps.icon(" + appID + "," + std::to_string(preferredSize) + ")");
    throw notFound(appID);
  }
  asio::awaitable<void> launch(std::string appID) override {
    log_("placeholder.apps.launch(" + appID + ")");
    throw notFound(appID);
  }
  asio::awaitable<void> activate(std::string appID) override {
    log_("placeholder.apps.activate(" + appID + ")");
    throw notFound(appID);
  }
  asio::awaitable<void> close(std::string appID, bool force) override {
    log_("placeholder.apps.close(" + appID + "," + boolText(force) + ")");
    throw notFound(appID);
  }

 private:
  // What any catalog answers for an app it does not list.
  static HostError notFound(const std::string& appID) { return HostError::operationFailed("App not found: " + appID); }

  const Log log_;
};

class PlaceholderBrowser final : public BrowserControlService {
 public:
  explicit PlaceholderBrowser(Log log) : log_(std::move(log)) {}

  asio::awaitable<void> perform(HostBrowserAction action) override {
    log_("placeholder.browser.perform(" + description(action) + ")");
    co_return;
  }

 private:
  const Log log_;
};

class PlaceholderMedia final : public MediaControlService {
 public:
  explicit PlaceholderMedia(Log log) : log_(std::move(log)) {}

  asio::awaitable<void> perform(HostMediaAction action) override {
    log_("placeholder.media.perform(" + description(action) + ")");
    co_return;
  }
  asio::awaitable<HostMediaState> state() override {
    log_("placeholder.media.state()");
    co_return HostMediaState{};
  }
  // Nothing is ever observed, so the stream ends at once.
  AsyncStream<HostMediaState> stateUpdates() override {
    log_("placeholder.media.stateUpdates()");
    // The continuation is finished before the stream is returned, so whoever iterates it sees the
    // end on its first wait.
    auto [stream, continuation] = AsyncStream<HostMediaState>::makeStream();
    continuation.finish();
    return std::move(stream);
  }

 private:
  const Log log_;
};

class PlaceholderSystemCommands final : public SystemCommandService {
 public:
  explicit PlaceholderSystemCommands(Log log) : log_(std::move(log)) {}

  asio::awaitable<void> perform(HostSystemAction action, std::uint32_t delaySeconds, bool force, TaskHandle) override {
    // The delay and force are only logged; nothing waits for delaySeconds, and the TaskHandle is
    // ignored.
    log_("placeholder.system.perform(" + description(action) + "," + std::to_string(delaySeconds) + "," +
         boolText(force) + ")");
    co_return;
  }

 private:
  const Log log_;
};

}  // namespace

HostPlatformServices placeholderServices(std::function<void(const std::string&)> log) {
  // Aggregate initialization is positional, so this order must follow HostPlatformServices'
  // members. Each service gets its own copy of `log`, and the final copy becomes the bundle's
  // diagnostics sink.
  return HostPlatformServices{
      std::make_shared<PlaceholderInput>(log),
      std::make_shared<PlaceholderClipboard>(log),
      std::make_shared<PlaceholderAppCatalog>(log),
      std::make_shared<PlaceholderBrowser>(log),
      std::make_shared<PlaceholderMedia>(log),
      std::make_shared<PlaceholderSystemCommands>(log),
      std::make_shared<StaticHostLockStateService>(HostLockState::unlocked),
      log,
  };
}

}  // namespace vemora
