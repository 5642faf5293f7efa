#pragma once

#include <asio/any_io_executor.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vemora {

// Status of an element-tree request: 0 is success. The failure values are those
// of the accessibility interface the browser commands were first written against,
// so that logs read the same on every platform.
using MacBrowserAXErrorCode = std::int32_t;
namespace MacBrowserAXErrors {
inline constexpr MacBrowserAXErrorCode success = 0;
inline constexpr MacBrowserAXErrorCode failure = -25200;
inline constexpr MacBrowserAXErrorCode invalidElement = -25202;
inline constexpr MacBrowserAXErrorCode cannotComplete = -25204;
inline constexpr MacBrowserAXErrorCode actionUnsupported = -25206;
inline constexpr MacBrowserAXErrorCode noValue = -25212;
}  // namespace MacBrowserAXErrors

// An element of one tree implementation. Elements are made and dropped on the
// tree's thread, within one request sequence; only index paths outlive it.
class MacBrowserAXElementHandle {
 public:
  virtual ~MacBrowserAXElementHandle() = default;
};
using MacBrowserAXElement = std::shared_ptr<MacBrowserAXElementHandle>;

// One attribute value as the tree reports it: absent, text, flag or number.
using MacBrowserAXValue = std::variant<std::monostate, std::string, bool, std::int64_t>;

template <class T>
struct MacBrowserAXReply {
  MacBrowserAXErrorCode error = MacBrowserAXErrors::success;
  std::optional<T> value;
};

// The accessibility operations the command executor needs. Every call runs on
// executor(), the one thread that owns the tree's connection.
class MacBrowserAXElementTree {
 public:
  virtual ~MacBrowserAXElementTree() = default;

  virtual asio::any_io_executor executor() = 0;

  // Whether this process may read and press other applications' elements.
  virtual bool isProcessTrusted() = 0;
  // The root element of a process; never null, though it may answer nothing.
  virtual MacBrowserAXElement applicationElement(std::int32_t processIdentifier) = 0;
  // How long one request may wait for the application to answer.
  virtual void setMessagingTimeout(const MacBrowserAXElement& element, double seconds) = 0;
  // The application's menu bar ("AXMenuBar").
  virtual MacBrowserAXReply<MacBrowserAXElement> menuBar(const MacBrowserAXElement& application) = 0;
  // "AXChildren".
  virtual MacBrowserAXReply<std::vector<MacBrowserAXElement>> children(const MacBrowserAXElement& element) = 0;
  // One value per requested name, in order; an attribute the element lacks is monostate.
  virtual MacBrowserAXReply<std::vector<MacBrowserAXValue>> copyMultipleAttributeValues(
      const MacBrowserAXElement& element, const std::vector<std::string>& names) = 0;
  // "AXPress".
  virtual MacBrowserAXErrorCode performPress(const MacBrowserAXElement& element) = 0;
};

}  // namespace vemora
