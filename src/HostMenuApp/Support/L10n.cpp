/*
 * Supplies the application's texts. One process-wide LocalizationBundle is built on first use and
 * looked up by key. Format placeholders %N are filled with argument texts, and Qt writes whole
 * numbers in the user's locale.
 */
#include "HostMenuApp/Support/L10n.hpp"

#include <QLocale>
#include <QStringList>
#include <optional>

#include "Base/Support/ProgramFolder.hpp"

namespace vemora {
namespace {

std::vector<std::string> preferredLanguages() {
  std::vector<std::string> languages;
  // Qt lists the system's UI languages most preferred first, and LocalizationBundle tries them in
  // that order.
  for (const QString& language : QLocale::system().uiLanguages()) languages.push_back(language.toStdString());
  return languages;
}

}  // namespace

const LocalizationBundle& L10n::bundle() {
  // Without our program's folder, only the built-in English table.
  static const std::optional<std::filesystem::path> folder = ProgramFolder::folder();
  // Both statics are initialised on the first call only, so a later change of folder or languages
  // takes effect only after a restart.
  static const LocalizationBundle bundle(folder ? LocalizationBundle::locate(*folder) : std::nullopt,
                                         preferredLanguages());
  return bundle;
}

std::string L10n::string(std::string_view key) { return bundle().string(key); }

std::string L10n::argumentText(std::int64_t number) {
  return QLocale().toString(static_cast<qlonglong>(number)).toStdString();
}

std::string L10n::fillPlaceholders(std::string_view text, std::span<const std::string> arguments) {
  std::string result;
  result.reserve(text.size());
  // Example: "%2 of %1, 100%%" with {"a", "b"} gives "b of a, 100%". "%3" with two arguments stays
  // "%3", and a final lone '%' is copied as it is.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%' || i + 1 == text.size()) {
      result += text[i];
      continue;
    }
    char next = text[i + 1];
    if (next == '%') {
      result += '%';
      ++i;
    } else if (next >= '1' && next <= '9' && static_cast<std::size_t>(next - '1') < arguments.size()) {
      result += arguments[static_cast<std::size_t>(next - '1')];
      ++i;
    } else {
      result += '%';
    }
  }
  return result;
}

}  // namespace vemora
