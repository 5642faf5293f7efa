#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vemora {

// The telemetry module's few texts for the user. Their keys are the English
// texts themselves, so without a translation the key is the text. Translations
// are Qt translation files ("VemoraTelemetry_<language>.qm") in the folder
// "VemoraTelemetry_VemoraTelemetry.bundle", looked for in the installation's
// shared resources and then beside the program.
class TelemetryStrings {
 public:
  static constexpr std::string_view bundleName = "VemoraTelemetry_VemoraTelemetry.bundle";

  // The places searched, in order, for a program in `executableDirectory`.
  static std::vector<std::filesystem::path> searchPaths(const std::filesystem::path& executableDirectory);
  // The first of searchPaths that is a folder, found once.
  static const std::optional<std::filesystem::path>& bundle();

  // The translation of `key` for the user's languages; the key itself without one.
  static std::string string(std::string_view key);
  // The text of `key` with each "%@" filled by the next argument ("%1$@" names
  // one, "%%" is a percent sign; a placeholder without its argument stays as it
  // is). Arguments are inserted as they are, never read as a format.
  static std::string string(std::string_view key, std::span<const std::string> arguments);

  static std::string fill(std::string_view format, std::span<const std::string> arguments);
};

}  // namespace vemora
