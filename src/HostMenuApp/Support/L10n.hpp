#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "HostMenuApp/Support/LocalizationBundle.hpp"

namespace vemora {

// A key whose text is a format, with the types of its arguments in order. A
// table text refers to its arguments as %1, %2... (in any order, so that a
// language can reorder them) and writes a percent sign as %%. The arguments are
// filled in by our own code, never by a printf-style formatter, so a table can
// never make the program read an argument that is not there.
template <class... Arguments>
struct L10nFormat {
  std::string_view key;
};

namespace l10n_format {
// Minutes, then the remaining seconds (0 to 59), of a pairing code's time left.
inline constexpr L10nFormat<std::int64_t, std::int64_t> pairingCodeTimeLeft{"pairing_code_time_left"};
// The name of the device about to be removed.
inline constexpr L10nFormat<std::string> removeDeviceNameTitle{"remove_device_name_title"};
// The formatted date at which a device's pairing expired.
inline constexpr L10nFormat<std::string> devicePairingExpiredDate{"device_pairing_expired_date"};
// Where the data folder is, when nothing could show it.
inline constexpr L10nFormat<std::string> openFolderFailedBody{"settings_open_folder_failed_body"};
// A failure's text for the user, then the error that caused it in the host's
// own words ("Could not listen on TCP port 54321: Address already in use.").
inline constexpr L10nFormat<std::string, std::string> failedBodyWithReason{"failed_body_with_reason"};
// Why the host is not running, in its own words.
inline constexpr L10nFormat<std::string> hostNotRunningBanner{"host_not_running_banner"};
}  // namespace l10n_format

// Every text the user sees is looked up here by its key. Keys are snake_case
// ("pairing_code_none"), and no other text in the application's sources is: a
// test collects every snake_case text of the sources and finds it in the English
// table.
class L10n {
 public:
  // Looked up once, from the program's location and the user's languages.
  static const LocalizationBundle& bundle();

  // The key itself when the table lacks it.
  static std::string string(std::string_view key);

  // Whole numbers are written in the user's locale; texts as they are.
  template <class... Arguments>
  static std::string format(const L10nFormat<Arguments...>& format, std::type_identity_t<Arguments>... arguments) {
    const std::array<std::string, sizeof...(Arguments)> texts{argumentText(arguments)...};
    return fillPlaceholders(string(format.key), texts);
  }

  // %N becomes the N-th argument (1-based, up to 9) and %% a percent sign; every
  // other character, a placeholder without an argument among them, stays as it is.
  static std::string fillPlaceholders(std::string_view text, std::span<const std::string> arguments);

 private:
  static std::string argumentText(std::int64_t number);
  static std::string argumentText(const std::string& text) { return text; }
};

}  // namespace vemora
