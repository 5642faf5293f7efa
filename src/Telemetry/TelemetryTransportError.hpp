#pragma once

#include <stdexcept>
#include <string>

namespace vemora {

// Why an upload did not complete. A refusal comes from the gate: the request
// was not allowed to leave, or was cut off because its consent ended; it must
// never be retried, since the consent it was made under never comes back. A
// transport failure (no connection, a failed certificate check, a time-out) is
// the network's and may be retried.
class TelemetryTransportError : public std::runtime_error {
 public:
  enum class Kind { refused, transport };

  static TelemetryTransportError refused() {
    return {Kind::refused, "The upload was cancelled: its consent is not current."};
  }
  static TelemetryTransportError transport(const std::string& message) { return {Kind::transport, message}; }

  Kind kind() const { return kind_; }
  bool isRefusal() const { return kind_ == Kind::refused; }

 private:
  TelemetryTransportError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind_;
};

}  // namespace vemora
