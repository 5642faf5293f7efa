/*
 * Tests the app's text formatters: the pairing countdown, which truncates the seconds left and
 * reads as expired below one second, and device dates, which are formatted as a medium date and
 * short time for a given locale and time zone.
 */
#include "HostMenuApp/Support/AppFormatters.hpp"

#include <gtest/gtest.h>

#include "HostMenuApp/Support/L10n.hpp"

namespace vemora {
namespace {

using namespace std::chrono;

system_clock::time_point after(system_clock::time_point now, double seconds) {
  // Converts fractional seconds to the clock's own tick so cases like 125.7 keep their fraction.
  return now + duration_cast<system_clock::duration>(duration<double>(seconds));
}

TEST(AppFormatters, ThePairingCountdownTruncatesTheSecondsLeftTowardZero) {
  const system_clock::time_point now = system_clock::now();
  struct Case {
    std::optional<double> secondsAhead;
    std::string expected;
  };
  // Traces: 125.7 s truncates to 125, that is 2 min 5 s; 59.9 s gives 0 min 59 s; 0.9 s truncates
  // to 0, which reads as expired just like any negative value. No expiry at all has its own text.
  const std::vector<Case> cases = {
      {std::nullopt, L10n::string("pairing_code_none")},
      {125.7, L10n::format(l10n_format::pairingCodeTimeLeft, 2, 5)},
      {60.0, L10n::format(l10n_format::pairingCodeTimeLeft, 1, 0)},
      {59.9, L10n::format(l10n_format::pairingCodeTimeLeft, 0, 59)},
      {1.0, L10n::format(l10n_format::pairingCodeTimeLeft, 0, 1)},
      {0.9, L10n::string("pairing_code_expired")},
      {0.0, L10n::string("pairing_code_expired")},
      {-0.5, L10n::string("pairing_code_expired")},
      {-1.0, L10n::string("pairing_code_expired")},
  };
  for (const Case& c : cases) {
    std::optional<system_clock::time_point> expiresAt;
    if (c.secondsAhead) expiresAt = after(now, *c.secondsAhead);
    EXPECT_EQ(AppFormatters::relativeExpiry(expiresAt, now), c.expected) << c.secondsAhead.value_or(-999);
  }
  // The texts themselves, so that the cases above cannot all agree by accident.
  EXPECT_EQ(AppFormatters::relativeExpiry(after(now, 125.7), now), "Expires in 2 min 5 s");
  EXPECT_NE(L10n::string("pairing_code_none"), L10n::string("pairing_code_expired"));
}

TEST(AppFormatters, DeviceDatesAreAMediumDateAndAShortTimeInTheLocaleAndZone) {
  // 2024-01-05 13:07:42 UTC
  const system_clock::time_point date = system_clock::time_point(seconds(1704460062));
  struct Case {
    const char* locale;
    const char* zone;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // ICU puts a narrow no-break space before the day period.
      {"en_US", "UTC", "Jan 5, 2024, 1:07\u202fPM"},
      {"de_DE", "UTC", "05.01.2024, 13:07"},
      {"en_GB", "Asia/Tokyo", "5 Jan 2024, 22:07"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DeviceDateFormatter(c.locale, c.zone).string(date), c.expected) << c.locale;
  }
  // deviceDate returns the same object on each call.
  EXPECT_EQ(&AppFormatters::deviceDate(), &AppFormatters::deviceDate());
  // The process's own locale and zone are unknown here, so only a non-empty result is required.
  EXPECT_FALSE(AppFormatters::deviceDate().string(date).empty());
}

}  // namespace
}  // namespace vemora
