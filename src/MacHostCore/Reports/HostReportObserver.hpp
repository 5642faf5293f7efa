#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <optional>

#include "MacHostCore/Reports/HostReportFailure.hpp"
#include "MacHostCore/Reports/HostReportOperation.hpp"
#include "MacHostCore/Session/HostReportingConsent.hpp"

namespace vemora {

// Ends one reported operation: no failure means success. Called at most once, from
// any thread, and dropped uncalled when the consent the report began under no
// longer holds when the command ends.
using HostReportCompletion = std::function<void(std::optional<HostReportFailure> failure)>;

// The runtime's reporting hook, implemented by the application. Called from
// several tasks at once; none of its operations throws.
class HostReportObserver {
 public:
  virtual ~HostReportObserver() = default;
  // A reportable command is about to run.
  virtual asio::awaitable<HostReportCompletion> beginOperation(HostReportOperation operation) = 0;
  // The consent in force has just stopped being current: nothing begun under it counts.
  virtual void consentInvalidated() = 0;
  // The consent now in force.
  virtual asio::awaitable<void> consentChanged(HostReportingConsent consent) = 0;
};

}  // namespace vemora
