/*
 * Formats time points as text through one ICU DateFormat with a medium date and a short time,
 * built once for each formatter from the default or a named locale. The named-locale constructor
 * also replaces the format's time zone. The Format struct is only declared in the header, so ICU
 * types appear in this file alone. Each call to string holds the mutex while it uses the shared
 * format.
 */
#include "HostMenuApp/Support/DeviceDateFormatter.hpp"

#include <unicode/datefmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <stdexcept>

#include "Base/Async/WithLock.hpp"

namespace vemora {

struct DeviceDateFormatter::Format {
  explicit Format(const icu::Locale& locale)
      : date(icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, locale)) {
    // ICU falls back to its root data for any locale, so this fails only when its
    // data is missing altogether.
    if (!date) throw std::runtime_error("ICU has no date format data");
  }
  std::unique_ptr<icu::DateFormat> date;
};

DeviceDateFormatter::DeviceDateFormatter() : format_(std::make_unique<Format>(icu::Locale::getDefault())) {}

DeviceDateFormatter::DeviceDateFormatter(const std::string& locale, const std::string& timeZone)
    : format_(std::make_unique<Format>(icu::Locale(locale.c_str()))) {
  // adoptTimeZone takes ownership of the zone that createTimeZone returns, so nothing here frees
  // it.
  format_->date->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone)));
}

DeviceDateFormatter::~DeviceDateFormatter() = default;

std::string DeviceDateFormatter::string(std::chrono::system_clock::time_point date) const {
  // UDate counts milliseconds since the Unix epoch, so precision finer than a millisecond is
  // dropped here.
  auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
  icu::UnicodeString text;
  withLock(mutex_, [&] { format_->date->format(static_cast<UDate>(milliseconds), text); });
  std::string result;
  text.toUTF8String(result);
  return result;
}

}  // namespace vemora
