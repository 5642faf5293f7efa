/*
 * Carries out an element command on the tree's own executor, trying the command's routes in order.
 * A control route searches from the application element, and a menu route searches from its menu
 * bar. A found element's index path and match kind are cached per process and route, so a later
 * command walks that path directly and checks the item again before trusting it. The matched item
 * is then pressed, passed over as a disabled no-op, or refused. Only a failed press lets the next
 * route be tried; every other element error ends the command.
 */
#include "MacHostPlatform/Browser/SystemMacBrowserAXCommandExecutor.hpp"

#include "Base/Async/Offload.hpp"
#include "MacHostPlatform/Browser/MacBrowserAXCommandError.hpp"

namespace vemora {

namespace {

// Every label keeps its place, an empty one too: " > File" shows a menu bar that
// has no name.
std::string joined(const std::vector<std::string>& labels) {
  std::string text;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) text += " > ";
    text += labels[i];
  }
  return text;
}

}  // namespace

// The status words used in the browser service's log line.
std::string logWord(MacBrowserAXCommandStatus status) {
  switch (status) {
    case MacBrowserAXCommandStatus::pressed:
      return "pressed";
    case MacBrowserAXCommandStatus::disabledNoop:
      return "disabled-noop";
    case MacBrowserAXCommandStatus::missingNoop:
      return "missing-noop";
  }
  return {};
}

// The hash mixes the process identifier with the route's hash, so the same route in two processes
// gets two cache entries.
std::size_t SystemMacBrowserAXCommandExecutor::CacheKeyHash::operator()(const CacheKey& key) const {
  return std::hash<std::int32_t>{}(key.processIdentifier) ^ (hashValue(key.route) * 31);
}

SystemMacBrowserAXCommandExecutor::SystemMacBrowserAXCommandExecutor(std::shared_ptr<MacBrowserAXElementTree> tree)
    : tree_(std::move(tree)) {}

asio::awaitable<MacBrowserAXCommandResult> SystemMacBrowserAXCommandExecutor::execute(
    MacBrowserAXCommand command, MacBrowserRunningApplication application) {
  // command and application are moved into the work so they live until it runs on the tree's
  // executor; executeOnTree and the cache are reached through this work.
  auto work = [this, command = std::move(command), application = std::move(application)] {
    return executeOnTree(command, application);
  };
  auto result = co_await offload(tree_->executor(), std::move(work));
  co_return result;
}

MacBrowserAXCommandResult SystemMacBrowserAXCommandExecutor::executeOnTree(
    const MacBrowserAXCommand& command, const MacBrowserRunningApplication& application) {
  // These checks sit outside the route loop, so they end the command before any route is tried.
  if (!tree_->isProcessTrusted()) throw MacBrowserAXCommandError::accessibilityNotTrusted();
  if (!application.processIdentifier) throw MacBrowserAXCommandError::missingProcessIdentifier();
  const std::int32_t pid = *application.processIdentifier;
  auto applicationElement = tree_->applicationElement(pid);
  tree_->setMessagingTimeout(applicationElement, 1.0);

  std::optional<MacBrowserAXCommandError> lastError;
  for (const auto& route : command.routes) {
    CacheKey key{pid, route};
    try {
      if (const auto* selector = route.controlSelector()) {
        auto accepts = [&](const MacBrowserAXItemSnapshot& snapshot, MacBrowserAXMatch::MatchKind) {
          return selector->matches(snapshot);
        };
        // The cached path is tried first. On a miss the stale entry is dropped before a full
        // search, so a failed walk is never retried from the cache.
        if (auto cached = cachedElement(key, applicationElement, accepts)) {
          return press(cached->element, cached->match, command);
        }
        cachedMatches_.erase(key);
        auto found =
            MacBrowserAXElementFinder::matchControl(*tree_, *selector, applicationElement, kControlSearchDepth);
        if (found) return pressFound(key, std::move(*found), command);
        // A control route that finds nothing moves on to the next route without recording an
        // error.
        continue;
      }
      const MacBrowserMenuSelector& selector = *route.menuSelector();
      auto menuBar = tree_->menuBar(applicationElement);
      // An error reading the menu bar, or an empty result, throws menuUnavailable. That is not
      // actionFailed, so it ends the whole command instead of moving to the next route.
      if (menuBar.error != MacBrowserAXErrors::success || !menuBar.value || !*menuBar.value) {
        throw MacBrowserAXCommandError::menuUnavailable(menuBar.error);
      }
      // A cached menu match is checked again with the test of the kind it was first found by.
      auto accepts = [&](const MacBrowserAXItemSnapshot& snapshot, MacBrowserAXMatch::MatchKind kind) {
        switch (kind) {
          case MacBrowserAXMatch::MatchKind::menuIdentifier:
            return selector.identifierMatches(snapshot);
          case MacBrowserAXMatch::MatchKind::menuShortcut:
            return selector.shortcut && selector.shortcut->matches(snapshot);
          default:
            return false;
        }
      };
      if (auto cached = cachedElement(key, *menuBar.value, accepts)) {
        return press(cached->element, cached->match, command);
      }
      cachedMatches_.erase(key);
      auto found = MacBrowserAXElementFinder::matchMenu(*tree_, selector, *menuBar.value, kMenuSearchDepth);
      if (found) return pressFound(key, std::move(*found), command);
    } catch (const MacBrowserAXCommandError& error) {
      if (error.kind() != MacBrowserAXCommandError::Kind::actionFailed) throw;
      // A press that failed gives the route up; a later route may still work.
      cachedMatches_.erase(key);
      lastError = error;
    }
  }
  // A failed press on any route outranks the missing no-op: when no later route succeeded, the
  // last press failure is thrown.
  if (lastError) throw *lastError;
  // When no route matched and missing is allowed, the result is status missingNoop with path
  // "missing" and match "missing-noop".
  if (command.allowsMissingNoop) return {MacBrowserAXCommandStatus::missingNoop, "missing", "missing-noop"};
  throw MacBrowserAXCommandError::commandNotFound(command.action);
}

std::optional<MacBrowserAXLocatedElement> SystemMacBrowserAXCommandExecutor::cachedElement(
    const CacheKey& key, const MacBrowserAXElement& root,
    const std::function<bool(const MacBrowserAXItemSnapshot&, MacBrowserAXMatch::MatchKind)>& accepts) {
  auto cached = cachedMatches_.find(key);
  if (cached == cachedMatches_.end()) return std::nullopt;
  const CachedMatch& entry = cached->second;
  auto walked = MacBrowserAXElementFinder::walk(*tree_, entry.indexPath, root);
  // A full walk gives one label per level plus one for the root, so the path [2, 0] needs three
  // labels; fewer means the path broke off in a changed tree.
  if (walked.labels.size() != entry.indexPath.size() + 1) return std::nullopt;
  if (!accepts(walked.snapshot, entry.kind)) return std::nullopt;
  // The rebuilt match keeps the cached path and kind but takes a fresh snapshot and fresh labels
  // from the walk.
  return MacBrowserAXLocatedElement{
      std::move(walked.element),
      MacBrowserAXMatch{std::move(walked.snapshot), entry.indexPath, std::move(walked.labels), entry.kind}};
}

MacBrowserAXCommandResult SystemMacBrowserAXCommandExecutor::pressFound(const CacheKey& key,
                                                                        MacBrowserAXLocatedElement found,
                                                                        const MacBrowserAXCommand& command) {
  // The path is cached before the press; if the press throws actionFailed, the loop in
  // executeOnTree drops the entry again.
  cachedMatches_[key] = CachedMatch{found.match.indexPath, found.match.kind};
  return press(found.element, found.match, command);
}

MacBrowserAXCommandResult SystemMacBrowserAXCommandExecutor::press(const MacBrowserAXElement& element,
                                                                   const MacBrowserAXMatch& match,
                                                                   const MacBrowserAXCommand& command) {
  // The result is built before pressing so that the disabled no-op reuses the same path and
  // description.
  MacBrowserAXCommandResult result{MacBrowserAXCommandStatus::pressed, joined(match.diagnosticPath),
                                   match.matchDescription()};
  if (match.item.isEnabled) {
    MacBrowserAXErrorCode code = tree_->performPress(element);
    // This actionFailed is the one error that lets executeOnTree move on to the next route.
    if (code != MacBrowserAXErrors::success) throw MacBrowserAXCommandError::actionFailed(code);
    return result;
  }
  // A disabled item is never pressed: it is either refused or reported as disabledNoop.
  if (!command.allowsDisabledNoop) throw MacBrowserAXCommandError::commandDisabled(command.action);
  result.status = MacBrowserAXCommandStatus::disabledNoop;
  return result;
}

}  // namespace vemora
