#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vemora {

// The application's texts: a folder of JSON tables, one per language
// ("<language>.json", a flat object from key to text), and the English table
// built into the program, so there is always text to show.
//
// The folder is looked up as the installation lays it out: first in the shared
// resources of the installation ("<prefix>/share/vemora-host/" for a program in
// "<prefix>/bin/"), then beside the program itself, where a build tree keeps it.
class LocalizationBundle {
 public:
  static constexpr std::string_view bundleName = "VemoraHostd_VemoraHostMenuApp.bundle";
  static constexpr std::string_view developmentLanguage = "en";
  // Tables larger than this are not read: a table is a few kilobytes.
  static constexpr std::uintmax_t maximumTableBytes = 1 << 20;

  // The places searched, in order, for a program in `executableDirectory`.
  static std::vector<std::filesystem::path> searchPaths(const std::filesystem::path& executableDirectory);
  // The first of searchPaths that is a folder.
  static std::optional<std::filesystem::path> locate(const std::filesystem::path& executableDirectory);

  // The table of the first preferred language (a tag such as "de-AT", then its
  // language "de") that `directory` holds or that is built in; English otherwise.
  // A table that cannot be read is passed over with a warning.
  LocalizationBundle(std::optional<std::filesystem::path> directory,
                     const std::vector<std::string>& preferredLanguages);

  const std::optional<std::filesystem::path>& directory() const { return directory_; }
  // The language whose table is in use.
  const std::string& language() const { return language_; }

  // The text of `key`, or the key itself when the table lacks it.
  std::string string(std::string_view key) const;

  // The built-in English table.
  static const std::unordered_map<std::string, std::string>& builtInTable();

 private:
  std::optional<std::filesystem::path> directory_;
  std::string language_;
  std::unordered_map<std::string, std::string> table_;
};

}  // namespace vemora
