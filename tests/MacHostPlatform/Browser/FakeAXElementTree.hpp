/*
 * Stands in for the accessibility element tree with trees that tests build from FakeAXNode values,
 * such as groups, buttons and menu items. Tests fill applications by process id. Each request
 * unwraps the element's Handle to reach its node and answers from the node's attributes, children,
 * press result and failsReads flag. The fake counts attribute and children requests, records
 * messaging timeouts and counts presses on each node, so tests can check how much work the code
 * under test did.
 */
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Base/Async/PlatformThread.hpp"
#include "MacHostPlatform/Browser/MacBrowserAXElementTree.hpp"

namespace vemora::test::browser {

// One element of a scripted tree: its attributes by name, its children, and what
// a press answers.
struct FakeAXNode {
  std::map<std::string, MacBrowserAXValue> attributes;
  std::vector<std::shared_ptr<FakeAXNode>> children;
  MacBrowserAXErrorCode pressResult = MacBrowserAXErrors::success;
  // Affects only attribute and children requests; a press still answers pressResult.
  bool failsReads = false;  // attribute and children requests fail
  // Raised by every performPress, whatever pressResult says.
  int presses = 0;
};
using FakeAXNodePtr = std::shared_ptr<FakeAXNode>;

inline FakeAXNodePtr node(std::map<std::string, MacBrowserAXValue> attributes,
                          std::vector<FakeAXNodePtr> children = {}) {
  auto result = std::make_shared<FakeAXNode>();
  result->attributes = std::move(attributes);
  result->children = std::move(children);
  return result;
}
inline FakeAXNodePtr group(std::vector<FakeAXNodePtr> children) {
  return node({{"AXRole", "AXGroup"}}, std::move(children));
}
inline FakeAXNodePtr domButton(std::string domIdentifier, bool enabled = true) {
  return node({{"AXRole", "AXButton"}, {"AXDOMIdentifier", std::move(domIdentifier)}, {"AXEnabled", enabled}});
}
// A menu item with a command character and modifier mask (0 is the command key alone).
inline FakeAXNodePtr menuItem(std::string identifier, std::string character, std::int64_t modifiers,
                              bool enabled = true) {
  // An empty identifier leaves out the AXIdentifier attribute entirely, so reading it gives an
  // empty value.
  std::map<std::string, MacBrowserAXValue> attributes{{"AXRole", "AXMenuItem"},
                                                      {"AXMenuItemCmdChar", std::move(character)},
                                                      {"AXMenuItemCmdModifiers", modifiers},
                                                      {"AXEnabled", enabled}};
  if (!identifier.empty()) attributes["AXIdentifier"] = std::move(identifier);
  return node(std::move(attributes));
}
// `depth` groups above `leaf`, so the leaf sits `depth` levels below the returned node.
inline FakeAXNodePtr nestedBelow(int depth, FakeAXNodePtr leaf) {
  // A depth of 0 returns the leaf itself, and a depth of 2 gives group(group(leaf)).
  for (int i = 0; i < depth; ++i) {
    std::vector<FakeAXNodePtr> children(1, std::move(leaf));
    leaf = group(std::move(children));
  }
  return leaf;
}

// A scripted element tree of applications by process id, on a thread of its own
// like the real one. Counts the requests it answers.
class FakeAXElementTree : public MacBrowserAXElementTree {
 public:
  // A menu bar error is reported first. With no error and no menu bar, the reply is success with
  // no element.
  struct Application {
    FakeAXNodePtr root;
    std::optional<FakeAXNodePtr> menuBar;
    MacBrowserAXErrorCode menuBarError = MacBrowserAXErrors::success;
  };

  bool trusted = true;
  std::map<std::int32_t, Application> applications;
  int attributeRequests = 0;
  int childrenRequests = 0;
  // One entry per setMessagingTimeout call, in call order.
  std::vector<double> timeouts;

  asio::any_io_executor executor() override { return thread_.executor(); }
  bool isProcessTrusted() override { return trusted; }
  MacBrowserAXElement applicationElement(std::int32_t processIdentifier) override {
    auto found = applications.find(processIdentifier);
    // An unknown pid still gets an element, backed by an empty node, instead of an error. The
    // handle keeps the pid for menuBar.
    return std::make_shared<Handle>(found != applications.end() ? found->second.root : node({}), processIdentifier);
  }
  void setMessagingTimeout(const MacBrowserAXElement&, double seconds) override { timeouts.push_back(seconds); }
  MacBrowserAXReply<MacBrowserAXElement> menuBar(const MacBrowserAXElement& application) override {
    // Works only on elements handed out by this fake.
    auto found = applications.find(static_cast<Handle&>(*application).pid);
    if (found == applications.end()) return {MacBrowserAXErrors::noValue, std::nullopt};
    if (found->second.menuBarError != MacBrowserAXErrors::success) return {found->second.menuBarError, std::nullopt};
    if (!found->second.menuBar) return {MacBrowserAXErrors::success, std::nullopt};
    // The menu bar and every child get pid 0, so menuBar called on them looks up applications[0].
    return {MacBrowserAXErrors::success, std::make_shared<Handle>(*found->second.menuBar, 0)};
  }
  MacBrowserAXReply<std::vector<MacBrowserAXElement>> children(const MacBrowserAXElement& element) override {
    // Counted even when the read fails.
    ++childrenRequests;
    const auto& fake = static_cast<Handle&>(*element).node;
    if (fake->failsReads) return {MacBrowserAXErrors::cannotComplete, std::nullopt};
    std::vector<MacBrowserAXElement> result;
    for (const auto& child : fake->children) result.push_back(std::make_shared<Handle>(child, 0));
    return {MacBrowserAXErrors::success, std::move(result)};
  }
  MacBrowserAXReply<std::vector<MacBrowserAXValue>> copyMultipleAttributeValues(
      const MacBrowserAXElement& element, const std::vector<std::string>& names) override {
    ++attributeRequests;
    const auto& fake = static_cast<Handle&>(*element).node;
    if (fake->failsReads) return {MacBrowserAXErrors::cannotComplete, std::nullopt};
    std::vector<MacBrowserAXValue> values;
    for (const auto& name : names) {
      auto found = fake->attributes.find(name);
      // A missing attribute gives a default value in its place, so the result always has one value
      // per requested name, in the same order.
      values.push_back(found != fake->attributes.end() ? found->second : MacBrowserAXValue());
    }
    return {MacBrowserAXErrors::success, std::move(values)};
  }
  MacBrowserAXErrorCode performPress(const MacBrowserAXElement& element) override {
    const auto& fake = static_cast<Handle&>(*element).node;
    // The node is shared, so tests can read the count from the node they built.
    ++fake->presses;
    return fake->pressResult;
  }

 private:
  struct Handle : MacBrowserAXElementHandle {
    Handle(FakeAXNodePtr node, std::int32_t pid) : node(std::move(node)), pid(pid) {}
    FakeAXNodePtr node;
    std::int32_t pid;
  };

  PlatformThread thread_{"fake-ax-tree"};
};

}  // namespace vemora::test::browser
