/*
 * Reads the adapter's JSON object into a payload whose every field is optional. A member that is
 * missing, or whose value cannot be read as its field's type, becomes none, and the others are
 * still read. The readers accept more than one JSON type. Numbers become text in their shortest
 * exact form, and booleans, numbers and words such as "yes" become booleans. Numeric strings
 * become doubles, read in the C locale, so the user's decimal separator cannot change them.
 */
#include "MacHostPlatform/Media/MacMediaRemoteAdapterPayload.hpp"

#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "MacHostPlatform/Apps/TextTrimming.hpp"

namespace vemora {

namespace {

// A double holding an integer within the signed 64-bit range.
std::optional<std::int64_t> exactSigned(double value) {
  // 2^63 itself is outside the range, -2^63 inside it.
  constexpr double limit = 9223372036854775808.0;
  // `trunc` rejects fractions such as 2.5; the bounds are ±2^63, with the upper one exclusive.
  if (!std::isfinite(value) || std::trunc(value) != value || value < -limit || value >= limit) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

std::optional<std::uint64_t> exactUnsigned(double value) {
  // 2^64, the first value past the unsigned 64-bit range.
  constexpr double limit = 18446744073709551616.0;
  if (!std::isfinite(value) || std::trunc(value) != value || value < 0 || value >= limit) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

std::string shortestText(double value) {
  char buffer[32];
  // `to_chars` gives the shortest text that reads back as the same double, e.g. 0.1 as "0.1"; 32
  // bytes hold any such form.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// The process may run under the user's locale (Qt sets it), whose decimal
// separator must not change how a number is read.
locale_t cLocale() {
  // Created once and kept for the process; the null base makes a fresh locale.
  static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

template <class T>
std::optional<T> member(const nlohmann::json& object, const char* name,
                        std::optional<T> (*read)(const nlohmann::json&)) {
  // A missing member and a value the reader refuses both give none.
  auto found = object.find(name);
  return found == object.end() ? std::nullopt : read(*found);
}

}  // namespace

std::optional<std::string> MacMediaRemoteAdapterPayload::lossyString(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return value.dump();
  if (value.is_number_float()) {
    double number = value.get<double>();
    // An integral double prints without a fraction, e.g. 3.0 as "3"; 1e19, beyond the signed
    // range, is caught by the unsigned test as "10000000000000000000".
    if (auto integer = exactSigned(number)) return std::to_string(*integer);
    if (auto integer = exactUnsigned(number)) return std::to_string(*integer);
    // NaN and infinities have no text and give none.
    if (std::isfinite(number)) return shortestText(number);
    return std::nullopt;
  }
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  return std::nullopt;
}

std::optional<bool> MacMediaRemoteAdapterPayload::lossyBool(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>();
  // Unsigned integers skip this and take the double path below, where any value of 2^63 or more
  // gives none.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>() != 0;
  if (value.is_number()) {
    // 0.0 is false and 2.0 true, but 0.5 gives none.
    if (auto integer = exactSigned(value.get<double>())) return *integer != 0;
    return std::nullopt;
  }
  if (value.is_string()) {
    // Trimmed and lowered first, so " Yes " reads as true; any other word gives none.
    std::string text = trimmed(value.get<std::string>());
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (text == "true" || text == "yes" || text == "1") return true;
    if (text == "false" || text == "no" || text == "0") return false;
  }
  return std::nullopt;
}

std::optional<double> MacMediaRemoteAdapterPayload::lossyDouble(const nlohmann::json& value) {
  // Integers are converted to double as well.
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  std::string text = trimmed(value.get<std::string>());
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  // The C locale keeps "1.5" reading as one and a half under a comma-decimal user locale.
  double number = strtod_l(text.c_str(), &end, cLocale());
  // The whole trimmed text must be used, so "1.5x" gives none.
  if (end != text.c_str() + text.size()) return std::nullopt;
  return number;
}

MacMediaRemoteAdapterPayload MacMediaRemoteAdapterPayload::fromJSON(const nlohmann::json& object) {
  MacMediaRemoteAdapterPayload payload;
  // Each member is read on its own, so one unreadable value leaves the other fields intact.
  payload.title = member<std::string>(object, "title", lossyString);
  payload.artist = member<std::string>(object, "artist", lossyString);
  payload.bundleIdentifier = member<std::string>(object, "bundleIdentifier", lossyString);
  payload.parentApplicationBundleIdentifier =
      member<std::string>(object, "parentApplicationBundleIdentifier", lossyString);
  payload.playing = member<bool>(object, "playing", lossyBool);
  payload.playbackRate = member<double>(object, "playbackRate", lossyDouble);
  payload.artworkData = member<std::string>(object, "artworkData", lossyString);
  payload.artworkMimeType = member<std::string>(object, "artworkMimeType", lossyString);
  payload.uniqueIdentifier = member<std::string>(object, "uniqueIdentifier", lossyString);
  payload.processIdentifier = member<std::string>(object, "processIdentifier", lossyString);
  payload.playPauseEnabled = member<bool>(object, "playPauseEnabled", lossyBool);
  payload.previousEnabled = member<bool>(object, "previousEnabled", lossyBool);
  payload.nextEnabled = member<bool>(object, "nextEnabled", lossyBool);
  return payload;
}

}  // namespace vemora
