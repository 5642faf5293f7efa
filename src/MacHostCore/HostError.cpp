/*
 * Turns exceptions into text: errorDescription gives the what() message, and errorDebugDescription
 * writes a HostError as kind("message") and falls back to errorDescription for anything else.
 */
#include "MacHostCore/HostError.hpp"

namespace vemora {

std::string errorDescription(const std::exception& error) { return error.what(); }

std::string errorDescription(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    // A thrown value that is not a std::exception still gets a fixed description instead of
    // escaping.
    return "Unknown error.";
  }
}

const char* caseName(HostErrorKind kind) {
  switch (kind) {
    case HostErrorKind::invalidConfiguration:
      return "invalidConfiguration";
    case HostErrorKind::identityUnavailable:
      return "identityUnavailable";
    case HostErrorKind::transportUnavailable:
      return "transportUnavailable";
    case HostErrorKind::protocolViolation:
      return "protocolViolation";
    case HostErrorKind::authenticationFailed:
      return "authenticationFailed";
    case HostErrorKind::operationFailed:
      return "operationFailed";
    case HostErrorKind::unsupported:
      return "unsupported";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer.
  return "unknown";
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
