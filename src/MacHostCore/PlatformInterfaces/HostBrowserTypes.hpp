/*
 * Declares the browser commands, the reasons a command can fail, and the error that the browser
 * service throws. The error carries a kind, the action, the reason and a message. Three factories
 * build one error for each kind, and what() returns the message's characters, so a catch of
 * std::exception shows the same text.
 */
#pragma once

#include <exception>
#include <string>

namespace vemora {

// HostValueText's name table is indexed by this order, so a new case needs its name at the same
// position there.
enum class HostBrowserAction {
  back,
  forward,
  refresh,
  stop,
  newTab,
  closeTab,
  newWindow,
  closeWindow,
  zoomIn,
  zoomOut,
  zoomReset,
  fullscreen,
  find,
  print,
  focusOmnibox,
};

// HostValueText indexes its name table by this order as well.
enum class HostBrowserFailureReason {
  noSupportedBrowserFocused,
  defaultBrowserUnsupported,
  browserLaunchFailed,
  browserCommandUnavailable,
};

// The browser service's error; its description is exactly its message.
class HostBrowserControlError : public std::exception {
 public:
  enum class Kind { operationDenied, appLaunchFailed, operationFailed };

  HostBrowserControlError(Kind kind, HostBrowserAction action, HostBrowserFailureReason reason, std::string message)
      : kind_(kind), action_(action), reason_(reason), message_(std::move(message)) {}

  static HostBrowserControlError operationDenied(HostBrowserAction a, HostBrowserFailureReason r, std::string m) {
    return {Kind::operationDenied, a, r, std::move(m)};
  }
  static HostBrowserControlError appLaunchFailed(HostBrowserAction a, HostBrowserFailureReason r, std::string m) {
    return {Kind::appLaunchFailed, a, r, std::move(m)};
  }
  static HostBrowserControlError operationFailed(HostBrowserAction a, HostBrowserFailureReason r, std::string m) {
    return {Kind::operationFailed, a, r, std::move(m)};
  }

  Kind kind() const { return kind_; }
  HostBrowserAction action() const { return action_; }
  HostBrowserFailureReason reason() const { return reason_; }
  const std::string& message() const { return message_; }
  // The pointer is valid only while this error lives and its message is unchanged.
  const char* what() const noexcept override { return message_.c_str(); }

  bool operator==(const HostBrowserControlError& other) const {
    return kind_ == other.kind_ && action_ == other.action_ && reason_ == other.reason_ && message_ == other.message_;
  }

 private:
  Kind kind_;
  HostBrowserAction action_;
  HostBrowserFailureReason reason_;
  std::string message_;
};

}  // namespace vemora
