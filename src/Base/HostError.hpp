#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace vemora {

// The case order is relied upon by the report vocabulary, which repeats it.
enum class HostErrorKind {
  invalidConfiguration,
  identityUnavailable,
  transportUnavailable,
  protocolViolation,
  authenticationFailed,
  operationFailed,
  unsupported,
};

// The host core's error. Its description is exactly its message, which is what
// reaches the phone in an error envelope.
class HostError : public std::exception {
 public:
  HostError(HostErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  static HostError invalidConfiguration(std::string m) { return {HostErrorKind::invalidConfiguration, std::move(m)}; }
  static HostError identityUnavailable(std::string m) { return {HostErrorKind::identityUnavailable, std::move(m)}; }
  static HostError transportUnavailable(std::string m) { return {HostErrorKind::transportUnavailable, std::move(m)}; }
  static HostError protocolViolation(std::string m) { return {HostErrorKind::protocolViolation, std::move(m)}; }
  static HostError authenticationFailed(std::string m) { return {HostErrorKind::authenticationFailed, std::move(m)}; }
  static HostError operationFailed(std::string m) { return {HostErrorKind::operationFailed, std::move(m)}; }
  static HostError unsupported(std::string m) { return {HostErrorKind::unsupported, std::move(m)}; }

  HostErrorKind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

  bool operator==(const HostError& other) const { return kind_ == other.kind_ && message_ == other.message_; }

 private:
  HostErrorKind kind_;
  std::string message_;
};

// The description of any caught error as the phone or a log line shows it.
std::string errorDescription(const std::exception& error);
std::string errorDescription(std::exception_ptr error);

// The full text form used by printed failure lines: for a HostError its case name
// and its quoted message (protocolViolation("Bad frame.")), for any other error its
// description.
std::string errorDebugDescription(std::exception_ptr error);

// The case name of a kind ("protocolViolation"), as printed failure lines and the
// report codes write it.
std::string_view caseName(HostErrorKind kind);

}  // namespace vemora
