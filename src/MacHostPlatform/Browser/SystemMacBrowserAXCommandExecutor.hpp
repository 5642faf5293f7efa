#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "MacHostPlatform/Browser/MacBrowserAXCommandExecutor.hpp"
#include "MacHostPlatform/Browser/MacBrowserAXElementFinder.hpp"
#include "MacHostPlatform/Browser/MacBrowserAXElementTree.hpp"

namespace vemora {

// Runs a command's routes in a browser's element tree and presses the first
// element found. Searching costs requests to the browser, so the index path of
// every find is remembered per process and route and tried first next time; a
// remembered path that no longer leads to a matching element is dropped and the
// tree searched again. Everything, the remembered paths included, lives on the
// tree's thread, so no two commands interleave.
class SystemMacBrowserAXCommandExecutor : public MacBrowserAXCommandExecutor {
 public:
  // Controls are searched this deep below the application element.
  static constexpr int kControlSearchDepth = 14;
  // Menu items this deep below the menu bar.
  static constexpr int kMenuSearchDepth = 6;

  explicit SystemMacBrowserAXCommandExecutor(std::shared_ptr<MacBrowserAXElementTree> tree);

  asio::awaitable<MacBrowserAXCommandResult> execute(MacBrowserAXCommand command,
                                                     MacBrowserRunningApplication application) override;

 private:
  struct CacheKey {
    std::int32_t processIdentifier;
    MacBrowserAXCommandRoute route;
    bool operator==(const CacheKey&) const = default;
  };
  struct CacheKeyHash {
    std::size_t operator()(const CacheKey& key) const;
  };
  struct CachedMatch {
    std::vector<std::int64_t> indexPath;
    MacBrowserAXMatch::MatchKind kind;
  };

  // The whole command, on the tree's thread.
  MacBrowserAXCommandResult executeOnTree(const MacBrowserAXCommand& command,
                                          const MacBrowserRunningApplication& application);
  // The cached element for `key` when its path still leads to one that `accepts` passes.
  std::optional<MacBrowserAXLocatedElement> cachedElement(
      const CacheKey& key, const MacBrowserAXElement& root,
      const std::function<bool(const MacBrowserAXItemSnapshot&, MacBrowserAXMatch::MatchKind)>& accepts);
  MacBrowserAXCommandResult pressFound(const CacheKey& key, MacBrowserAXLocatedElement found,
                                       const MacBrowserAXCommand& command);
  MacBrowserAXCommandResult press(const MacBrowserAXElement& element, const MacBrowserAXMatch& match,
                                  const MacBrowserAXCommand& command);

  std::shared_ptr<MacBrowserAXElementTree> tree_;
  std::unordered_map<CacheKey, CachedMatch, CacheKeyHash> cachedMatches_;
};

}  // namespace vemora
