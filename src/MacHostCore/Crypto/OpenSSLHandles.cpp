/*
 * Builds OpenSSLError messages from this thread's OpenSSL error queue, and each constructor leaves
 * that queue empty.
 */
#include "MacHostCore/Crypto/OpenSSLHandles.hpp"

#include <openssl/err.h>

#include <array>

namespace vemora {

namespace {

std::string drainErrorQueue() {
  // The oldest entry is kept as the root cause, and the loop discards the rest so later operations
  // start on an empty queue.
  unsigned long first = ERR_get_error();
  if (first == 0) return "Unknown Security error.";
  while (ERR_get_error() != 0) {
  }
  // The short reason string is preferred, and the fully formatted text is used only when OpenSSL
  // has none for the code.
  if (const char* reason = ERR_reason_error_string(first)) return reason;
  std::array<char, 256> text{};
  ERR_error_string_n(first, text.data(), text.size());
  return text.data();
}

}  // namespace

OpenSSLError::OpenSSLError() : std::runtime_error(drainErrorQueue()) {}

OpenSSLError::OpenSSLError(const std::string& description) : std::runtime_error(description) { ERR_clear_error(); }

}  // namespace vemora
