/*
 * Searches an accessibility tree breadth first for the first element a test accepts, and records
 * the child-index path from the root to it. search does the traversal under a visit cap with a
 * per-search attribute list, while matchControl, matchMenu and firstWithRole supply the tests.
 * located replays the path with walk to collect each step's label for diagnostics. Because walk
 * can follow an index path from the root, a later call can reach the same element again.
 */
#include "MacHostPlatform/Browser/MacBrowserAXElementFinder.hpp"

#include <deque>

#include "MacHostPlatform/Browser/MacBrowserAXElementNode.hpp"

namespace vemora::MacBrowserAXElementFinder {

namespace {

using Predicate = std::function<bool(const MacBrowserAXItemSnapshot&)>;

struct Candidate {
  MacBrowserAXElement element;
  MacBrowserAXItemSnapshot snapshot;
  // Child indices from the search root; empty for the root itself.
  std::vector<std::int64_t> indexPath;
};

// The first element, breadth first, that `stop` accepts; failing that the first
// that `fallback` accepted.
std::optional<Candidate> search(MacBrowserAXElementTree& tree, const MacBrowserAXElement& root, int maxDepth,
                                const std::vector<std::string>& attributes, const Predicate& stop,
                                const Predicate& fallback) {
  struct Entry {
    MacBrowserAXElement element;
    std::vector<std::int64_t> path;
    int depth;
  };
  std::deque<Entry> queue{{root, {}, 0}};
  std::optional<Candidate> fallbackCandidate;
  // Each loop turn reads one element's snapshot, so no search reads more than kMaxVisitedElements
  // of them.
  for (int visited = 0; !queue.empty() && visited < kMaxVisitedElements; ++visited) {
    Entry entry = std::move(queue.front());
    queue.pop_front();
    auto snapshot = MacBrowserAXElementNode::shallowSnapshot(tree, entry.element, attributes);
    if (stop(snapshot)) return Candidate{entry.element, std::move(snapshot), std::move(entry.path)};
    // Only the first fallback match is kept; the search goes on in case a later element passes
    // stop.
    if (!fallbackCandidate && fallback && fallback(snapshot)) {
      fallbackCandidate = Candidate{entry.element, snapshot, entry.path};
    }
    // Children of an element at maxDepth are never read, counting the root as depth 0. A web area
    // is itself tested, but its content is never entered.
    if (entry.depth >= maxDepth || snapshot.role == kAXWebAreaRole) continue;
    // Elements past the limit would never be visited, so they are neither read nor queued.
    std::size_t room = kMaxVisitedElements - static_cast<std::size_t>(visited) - 1 - queue.size();
    if (room == 0) continue;
    auto children = MacBrowserAXElementNode::children(tree, entry.element);
    for (std::size_t i = 0; i < children.size() && i < room; ++i) {
      auto path = entry.path;
      path.push_back(static_cast<std::int64_t>(i));
      queue.push_back({std::move(children[i]), std::move(path), entry.depth + 1});
    }
  }
  return fallbackCandidate;
}

MacBrowserAXLocatedElement located(MacBrowserAXElementTree& tree, Candidate candidate, const MacBrowserAXElement& root,
                                   MacBrowserAXMatch::MatchKind kind) {
  // walk re-reads the path with every attribute, so labels can show a title or description that
  // the search's shorter attribute list never fetched. This costs another request per step.
  auto labels = walk(tree, candidate.indexPath, root).labels;
  return {std::move(candidate.element),
          MacBrowserAXMatch{std::move(candidate.snapshot), std::move(candidate.indexPath), std::move(labels), kind}};
}

MacBrowserAXMatch::MatchKind matchKind(MacBrowserAXControlSelector::Kind kind) {
  switch (kind) {
    case MacBrowserAXControlSelector::Kind::identifier:
      return MacBrowserAXMatch::MatchKind::controlIdentifier;
    case MacBrowserAXControlSelector::Kind::domIdentifier:
      return MacBrowserAXMatch::MatchKind::controlDOMIdentifier;
    case MacBrowserAXControlSelector::Kind::subrole:
      return MacBrowserAXMatch::MatchKind::controlSubrole;
  }
  // Reached only for a kind value outside the enumeration.
  return MacBrowserAXMatch::MatchKind::controlIdentifier;
}

}  // namespace

MacBrowserAXWalk walk(MacBrowserAXElementTree& tree, const std::vector<std::int64_t>& indexPath,
                      const MacBrowserAXElement& root) {
  const auto& attributes = MacBrowserAXElementNode::allAttributes();
  MacBrowserAXWalk result{root, MacBrowserAXElementNode::shallowSnapshot(tree, root, attributes), {}};
  result.labels.push_back(MacBrowserAXMatcher::diagnosticLabel(result.snapshot));
  for (std::int64_t index : indexPath) {
    auto children = MacBrowserAXElementNode::children(tree, result.element);
    // An index that is negative or past the end stops the walk where it is, for instance when the
    // tree changed after the path was found.
    if (index < 0 || static_cast<std::size_t>(index) >= children.size()) break;
    result.element = std::move(children[static_cast<std::size_t>(index)]);
    result.snapshot = MacBrowserAXElementNode::shallowSnapshot(tree, result.element, attributes);
    result.labels.push_back(MacBrowserAXMatcher::diagnosticLabel(result.snapshot));
  }
  return result;
}

std::optional<MacBrowserAXElement> firstWithRole(MacBrowserAXElementTree& tree, const MacBrowserAXElement& root,
                                                 std::string_view role, int maxDepth) {
  static const std::vector<std::string> roleOnly{"AXRole"};
  auto hasRole = [role](const MacBrowserAXItemSnapshot& snapshot) { return snapshot.role == role; };
  // Only the role is read per element, and with no fallback the result is the first element,
  // breadth first, that has that role.
  auto found = search(tree, root, maxDepth, roleOnly, hasRole, nullptr);
  if (!found) return std::nullopt;
  return std::move(found->element);
}

std::optional<MacBrowserAXLocatedElement> matchControl(MacBrowserAXElementTree& tree,
                                                       const MacBrowserAXControlSelector& selector,
                                                       const MacBrowserAXElement& root, int maxDepth) {
  auto stop = [&](const MacBrowserAXItemSnapshot& snapshot) { return selector.matches(snapshot); };
  auto found = search(tree, root, maxDepth, MacBrowserAXElementNode::controlAttributes(), stop, nullptr);
  if (!found) return std::nullopt;
  return located(tree, std::move(*found), root, matchKind(selector.kind));
}

std::optional<MacBrowserAXLocatedElement> matchMenu(MacBrowserAXElementTree& tree,
                                                    const MacBrowserMenuSelector& selector,
                                                    const MacBrowserAXElement& menuBar, int maxDepth) {
  const auto& attributes = MacBrowserAXElementNode::menuAttributes();
  if (selector.hasIdentifierSelection()) {
    auto selected = [&](const MacBrowserAXItemSnapshot& snapshot) { return selector.identifierMatches(snapshot); };
    auto selectedAndEnabled = [&](const MacBrowserAXItemSnapshot& snapshot) {
      // The stop test wants an enabled item and the fallback accepts any selected item, so an
      // enabled match wins even when a disabled one comes earlier.
      return snapshot.isEnabled && selected(snapshot);
    };
    auto found = search(tree, menuBar, maxDepth, attributes, selectedAndEnabled, selected);
    if (!found) return std::nullopt;
    return located(tree, std::move(*found), menuBar, MacBrowserAXMatch::MatchKind::menuIdentifier);
  }
  auto hasShortcut = [&](const MacBrowserAXItemSnapshot& snapshot) {
    // With no shortcut this never matches, so the search reads up to its limit and finds nothing.
    return selector.shortcut && selector.shortcut->matches(snapshot);
  };
  auto found = search(tree, menuBar, maxDepth, attributes, hasShortcut, nullptr);
  if (!found) return std::nullopt;
  return located(tree, std::move(*found), menuBar, MacBrowserAXMatch::MatchKind::menuShortcut);
}

}  // namespace vemora::MacBrowserAXElementFinder
