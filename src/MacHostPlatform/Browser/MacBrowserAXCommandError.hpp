/*
 * Declares the executor's error type. It is built only through static factories, so each kind
 * carries the one detail its messages use: an error code or an action.
 */
#pragma once

#include <exception>
#include <string>

#include "MacHostCore/PlatformInterfaces/HostBrowserTypes.hpp"
#include "MacHostPlatform/Browser/MacBrowserAXElementTree.hpp"

namespace vemora {

// The command executor's error. Its description reaches the phone; its
// diagnostic description is what the event recording notes.
class MacBrowserAXCommandError : public std::exception {
 public:
  enum class Kind {
    menuUnavailable,
    commandNotFound,
    commandDisabled,
    actionFailed,
    accessibilityNotTrusted,
    missingProcessIdentifier
  };

  static MacBrowserAXCommandError menuUnavailable(MacBrowserAXErrorCode code) { return {Kind::menuUnavailable, code}; }
  static MacBrowserAXCommandError commandNotFound(HostBrowserAction action) { return {Kind::commandNotFound, action}; }
  static MacBrowserAXCommandError commandDisabled(HostBrowserAction action) { return {Kind::commandDisabled, action}; }
  static MacBrowserAXCommandError actionFailed(MacBrowserAXErrorCode code) { return {Kind::actionFailed, code}; }
  // The 0 only selects the code constructor; the messages for these two kinds show neither a code
  // nor an action.
  static MacBrowserAXCommandError accessibilityNotTrusted() { return {Kind::accessibilityNotTrusted, 0}; }
  static MacBrowserAXCommandError missingProcessIdentifier() { return {Kind::missingProcessIdentifier, 0}; }

  Kind kind() const { return kind_; }
  std::string errorDescription() const;
  std::string diagnosticDescription() const;
  // Returns the text computed once at construction, so the pointer stays valid as long as the
  // error object does.
  const char* what() const noexcept override { return description_.c_str(); }

  // The description is left out because it follows from the three compared fields.
  bool operator==(const MacBrowserAXCommandError& other) const {
    return kind_ == other.kind_ && code_ == other.code_ && action_ == other.action_;
  }

 private:
  // Private, so callers must go through the factories and each kind gets its matching detail.
  MacBrowserAXCommandError(Kind kind, MacBrowserAXErrorCode code);
  MacBrowserAXCommandError(Kind kind, HostBrowserAction action);

  Kind kind_;
  MacBrowserAXErrorCode code_ = 0;                      // menuUnavailable, actionFailed
  HostBrowserAction action_ = HostBrowserAction::back;  // commandNotFound, commandDisabled
  std::string description_;
};

}  // namespace vemora
