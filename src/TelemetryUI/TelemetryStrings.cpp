/*
 * Looks up user-facing texts whose keys are their English wording, with optional Qt translations
 * loaded from a bundle folder. The bundle is searched for once, in the installation's shared
 * resources and then beside the program; the translator for the user's languages is loaded from it
 * once. A missing bundle, table or entry leaves the key itself as the text. fill then substitutes
 * "%@", "%N$@" and "%%" placeholders with given arguments, after translation.
 */
#include "TelemetryUI/TelemetryStrings.hpp"

#include <QLocale>
#include <QString>
#include <QTranslator>
#include <memory>
#include <system_error>

#include "Base/Support/ProgramFolder.hpp"

namespace vemora {
namespace {

constexpr char kContext[] = "VemoraTelemetry";

// The table for the first of the user's languages that the bundle has, loaded
// once; none without a bundle or a table.
const QTranslator* translator() {
  // Loaded on first use only; a failed load is kept as no table for the rest of the process.
  static const std::unique_ptr<QTranslator> loaded = []() -> std::unique_ptr<QTranslator> {
    const std::optional<std::filesystem::path>& folder = TelemetryStrings::bundle();
    if (!folder) return nullptr;
    auto table = std::make_unique<QTranslator>();
    // Qt tries "VemoraTelemetry_<language>.qm" for each of the system locale's UI languages in
    // order and keeps the first file it finds.
    if (!table->load(QLocale::system(), kContext, "_", QString::fromStdString(folder->string()))) return nullptr;
    return table;
  }();
  return loaded.get();
}

}  // namespace

std::vector<std::filesystem::path> TelemetryStrings::searchPaths(const std::filesystem::path& executableDirectory) {
  return {executableDirectory.parent_path() / "share" / "vemora-host" / bundleName, executableDirectory / bundleName};
}

const std::optional<std::filesystem::path>& TelemetryStrings::bundle() {
  // Cached, including "not found", so a bundle folder created later is not picked up until
  // restart.
  static const std::optional<std::filesystem::path> found = []() -> std::optional<std::filesystem::path> {
    // Without our program's folder, the keys' own English.
    const std::optional<std::filesystem::path> folder = ProgramFolder::folder();
    if (!folder) return std::nullopt;
    for (const std::filesystem::path& candidate : searchPaths(*folder)) {
      std::error_code error;
      // The error_code overload does not throw; a path that cannot be examined counts as absent.
      if (std::filesystem::is_directory(candidate, error)) return candidate;
    }
    return std::nullopt;
  }();
  return found;
}

std::string TelemetryStrings::string(std::string_view key) {
  const std::string text(key);
  if (const QTranslator* table = translator()) {
    QString translated = table->translate(kContext, text.c_str());
    // Qt answers an empty string for a missing entry, and then the key is used.
    if (!translated.isEmpty()) return translated.toStdString();
  }
  return text;
}

std::string TelemetryStrings::string(std::string_view key, std::span<const std::string> arguments) {
  return fill(string(key), arguments);
}

// Example: "%2$@ of %1$@" with {"a", "b"} gives "b of a"; "%@" takes the next argument, counting
// independently of positional ones.
std::string TelemetryStrings::fill(std::string_view format, std::span<const std::string> arguments) {
  std::string result;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    // A "%" at the very end is copied as is.
    if (format[i] != '%' || i + 1 == format.size()) {
      result += format[i];
      continue;
    }
    if (format[i + 1] == '%') {
      result += '%';
      ++i;
    } else if (format[i + 1] == '@' && next < arguments.size()) {
      result += arguments[next++];
      ++i;
    } else if (i + 3 < format.size() && format[i + 1] >= '1' && format[i + 1] <= '9' && format[i + 2] == '$' &&
               format[i + 3] == '@' && static_cast<std::size_t>(format[i + 1] - '1') < arguments.size()) {
      result += arguments[static_cast<std::size_t>(format[i + 1] - '1')];
      i += 3;
    } else {
      // An unknown or unfilled placeholder keeps its "%", and the loop copies the characters after
      // it, so "%5$@" with two arguments stays "%5$@".
      result += '%';
    }
  }
  return result;
}

}  // namespace vemora
