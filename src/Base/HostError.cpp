/*
 * Turns caught errors into text: a plain description taken from what(), and a debug form that adds
 * a HostError's case name.
 */
#include "Base/HostError.hpp"

namespace vemora {

std::string errorDescription(const std::exception& error) { return error.what(); }

std::string errorDescription(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    // The error does not derive from std::exception, so there is no message to show.
    return "Unknown error.";
  }
}

std::string_view caseName(HostErrorKind kind) {
  static constexpr std::string_view names[] = {"invalidConfiguration", "identityUnavailable",  "transportUnavailable",
                                               "protocolViolation",    "authenticationFailed", "operationFailed",
                                               "unsupported"};
  // The list is indexed by the enum's value, so it must keep the enum's case order.
  return names[static_cast<std::size_t>(kind)];
}

std::string errorDebugDescription(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const HostError& hostError) {
    return std::string(caseName(hostError.kind())) + "(\"" + hostError.message() + "\")";
  } catch (...) {
    return errorDescription(error);
  }
}

}  // namespace vemora
