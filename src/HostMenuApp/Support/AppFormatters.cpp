/*
 * Turns a pairing code's expiry into localized text (no code, minutes and seconds left, or
 * expired) and keeps one device-date formatter for the whole process.
 */
#include "HostMenuApp/Support/AppFormatters.hpp"

#include <cstdint>

#include "HostMenuApp/Support/L10n.hpp"

namespace vemora {

std::string AppFormatters::relativeExpiry(std::optional<std::chrono::system_clock::time_point> expiresAt,
                                          std::chrono::system_clock::time_point now) {
  if (!expiresAt) return L10n::string("pairing_code_none");
  // duration_cast truncates toward zero.
  std::int64_t secondsLeft = std::chrono::duration_cast<std::chrono::seconds>(*expiresAt - now).count();
  // An expiry at or before now reads as expired.
  if (secondsLeft < 1) return L10n::string("pairing_code_expired");
  // 125 seconds left gives 2 and 5.
  return L10n::format(l10n_format::pairingCodeTimeLeft, secondsLeft / 60, secondsLeft % 60);
}

const DeviceDateFormatter& AppFormatters::deviceDate() {
  static const DeviceDateFormatter formatter;
  return formatter;
}

}  // namespace vemora
