/*
 * Chooses the application's texts for the first preferred language that has a usable table. Tables
 * come from JSON files in a bundle folder, or from an English table compiled into Qt's resources.
 * The constructor expands each preferred tag into itself and its base language, appends English,
 * and keeps the first candidate whose table reads and parses. readTable logs each unusable file
 * and passes over it, and parseTable keeps only string entries. A lookup of a missing key returns
 * the key.
 */
#include "HostMenuApp/Support/LocalizationBundle.hpp"

#include <QFile>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "Base/Support/ConsoleLines.hpp"
#include "Base/Support/JsonNesting.hpp"
#include "Base/Support/LineSafeText.hpp"

namespace vemora {
namespace {

using Table = std::unordered_map<std::string, std::string>;

// A table is flat; a few levels more are left out with the entries that are not
// texts, and deeper ones refused.
constexpr int maximumNesting = 8;

// A flat JSON object of texts. Entries whose value is not a text are left out;
// anything else wrong refuses the whole table.
Table parseTable(const std::string& text) {
  // Runs on the raw text before nlohmann::json::parse builds any value. A parse error throws too,
  // and the caller catches it.
  if (nestsDeeperThan(text, maximumNesting)) throw std::runtime_error("nested too deeply");
  nlohmann::json json = nlohmann::json::parse(text);
  if (!json.is_object()) throw std::runtime_error("not a JSON object");
  Table table;
  for (const auto& [key, value] : json.items()) {
    // Values that are not strings, nested objects and arrays included, are dropped silently rather
    // than refusing the table.
    if (value.is_string()) table.emplace(key, value.get<std::string>());
  }
  return table;
}

std::optional<Table> readTable(const std::filesystem::path& file) {
  std::error_code error;
  // Uses the overload that takes an error_code, so a missing path, a folder or an unreadable path
  // gives nullopt with no warning. Only files that exist are warned of.
  if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
  try {
    // file_size throws filesystem_error on failure, which the handler below catches. A table over
    // 1 << 20 bytes (1 MiB) is refused before any byte is read.
    std::uintmax_t size = std::filesystem::file_size(file);
    if (size > LocalizationBundle::maximumTableBytes) throw std::runtime_error("too large");
    std::ifstream stream(file, std::ios::binary);
    std::stringstream text;
    text << stream.rdbuf();
    // An ifstream that could not open the file tests false here.
    if (!stream) throw std::runtime_error("unreadable");
    return parseTable(text.str());
  } catch (const std::exception& failure) {
    printLine(LogCategory::tray, LogSeverity::warning, ConsoleStream::error,
              "The localization table " + lineSafe(file.string()) + " is not used: " + lineSafe(failure.what()) + ".");
    return std::nullopt;
  }
}

// "de-AT" or "de_AT", then "de".
std::vector<std::string> candidates(const std::string& tag) {
  // Example: "de-AT" gives {"de-AT", "de"}, and "de" gives {"de"}. "-AT" gives only itself,
  // because a separator at index 0 would leave an empty language.
  std::vector<std::string> result{tag};
  std::size_t separator = tag.find_first_of("-_");
  if (separator != std::string::npos && separator > 0) result.push_back(tag.substr(0, separator));
  return result;
}

}  // namespace

std::vector<std::filesystem::path> LocalizationBundle::searchPaths(const std::filesystem::path& executableDirectory) {
  // Example: for /usr/bin this tries /usr/share/vemora-host/<bundleName> first, then
  // /usr/bin/<bundleName>.
  return {executableDirectory.parent_path() / "share" / "vemora-host" / bundleName, executableDirectory / bundleName};
}

std::optional<std::filesystem::path> LocalizationBundle::locate(const std::filesystem::path& executableDirectory) {
  for (const std::filesystem::path& candidate : searchPaths(executableDirectory)) {
    std::error_code error;
    // The error_code overload makes a candidate that cannot be checked count as absent instead of
    // throwing.
    if (std::filesystem::is_directory(candidate, error)) return candidate;
  }
  return std::nullopt;
}

const Table& LocalizationBundle::builtInTable() {
  // If loading or parsing throws, the static stays uninitialised and the next call tries again.
  static const Table table = [] {
    QFile file(QString(":/VemoraHostMenuApp/%1/%2.json")
                   .arg(QLatin1StringView(bundleName), QLatin1StringView(developmentLanguage)));
    if (!file.open(QIODevice::ReadOnly)) throw std::logic_error("the built-in English table is missing");
    return parseTable(file.readAll().toStdString());
  }();
  return table;
}

LocalizationBundle::LocalizationBundle(std::optional<std::filesystem::path> directory,
                                       const std::vector<std::string>& preferredLanguages)
    : directory_(std::move(directory)) {
  auto tableOf = [this](const std::string& language) -> std::optional<Table> {
    // An "en.json" file in the folder takes precedence over the built-in table, which is used only
    // when no such file reads.
    std::optional<Table> table = directory_ ? readTable(*directory_ / (language + ".json")) : std::nullopt;
    if (!table && language == developmentLanguage) table = builtInTable();
    return table;
  };
  std::vector<std::string> languages;
  for (const std::string& tag : preferredLanguages) {
    for (std::string& language : candidates(tag)) languages.push_back(std::move(language));
  }
  // English goes last, so the list never runs out without a table unless building the built-in one
  // throws.
  languages.emplace_back(developmentLanguage);
  // Example: {"de-AT", "fr"} tries de-AT, de, fr, then en. Repeats such as en-US, en, en, en only
  // try a table again.
  for (const std::string& language : languages) {
    if (std::optional<Table> table = tableOf(language)) {
      language_ = language;
      table_ = std::move(*table);
      return;
    }
  }
}

std::string LocalizationBundle::string(std::string_view key) const {
  auto found = table_.find(std::string(key));
  // A missing key shows as its snake_case key rather than as empty text.
  return found != table_.end() ? found->second : std::string(key);
}

}  // namespace vemora
