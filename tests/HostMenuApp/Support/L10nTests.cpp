/*
 * Checks the localization layer against the real sources and against throwaway resource folders.
 * The first test scans every .cpp and .hpp under the menu app's source tree for snake_case
 * literals and requires a non-empty built-in English text for each one. The next two tests pin the
 * English format texts to their argument counts and fix how L10n::fillPlaceholders substitutes
 * numbered placeholders. The last two build bundle folders in temporary directories with write,
 * then check how LocalizationBundle::locate picks a folder and how a bundle picks its language
 * table.
 */
#include "HostMenuApp/Support/L10n.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "support/SourceDirectory.hpp"
#include "support/TemporaryDirectory.hpp"

namespace vemora {
namespace {

// Used to build bundle folders in the tests below; the stream is a temporary, so the text is
// flushed and the file closed before write returns.
void write(const std::filesystem::path& file, const std::string& text) {
  // The parent folders are created first because an ofstream cannot open a file inside a folder
  // that does not exist.
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// Every snake_case text literal of the application's sources: by the
// application's convention these are exactly its localization keys.
std::set<std::string> keysUsedInSources() {
  // Matches a quoted lowercase word followed by at least one underscore group, capturing it
  // without the quotes: "common_done" matches, while "done", "Done" or "common-done" do not, so a
  // one-word key would go unchecked.
  const std::regex literal(R"re("([a-z][a-z0-9]*(?:_[a-z0-9]+)+)")re");
  std::set<std::string> keys;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(test::sourceDirectory() / "src" / "HostMenuApp")) {
    // Only C++ sources and headers are read; every other file under the folder is skipped.
    std::string extension = entry.path().extension().string();
    if (extension != ".cpp" && extension != ".hpp") continue;
    std::ifstream file(entry.path());
    std::stringstream text;
    // Reads the whole file at once so that a literal spanning the regex's match is seen in one
    // piece.
    text << file.rdbuf();
    std::string source = text.str();
    for (auto match = std::sregex_iterator(source.begin(), source.end(), literal); match != std::sregex_iterator();
         ++match) {
      // The set collapses keys that appear in several places into one entry.
      keys.insert((*match)[1].str());
    }
  }
  return keys;
}

TEST(L10n, EveryKeyTheSourcesUseHasAnEnglishText) {
  std::set<std::string> keys = keysUsedInSources();
  // The scan itself works: it finds keys of the formats, the countdown and the
  // value types, wherever they are written.
  for (const char* known : {"pairing_code_time_left", "pairing_code_none", "remove_device_name_title",
                            "permission_nearby_devices_name", "common_needs_setup"}) {
    EXPECT_TRUE(keys.contains(known)) << known;
  }
  // Uses find rather than at, so a missing key is reported as a failed expectation naming the key
  // instead of throwing and ending the test.
  const auto& english = LocalizationBundle::builtInTable();
  for (const std::string& key : keys) {
    auto text = english.find(key);
    // A key that is present but maps to an empty text fails just like an absent one.
    EXPECT_TRUE(text != english.end() && !text->second.empty()) << "no English text for \"" << key << "\"";
  }
}

TEST(L10n, EachFormatKeyUsesExactlyItsArguments) {
  struct Case {
    std::string_view key;
    std::size_t arguments;
  };
  // Each entry pairs a format key with the number of arguments that callers of that format pass.
  const std::vector<Case> cases = {
      {l10n_format::pairingCodeTimeLeft.key, 2},      {l10n_format::removeDeviceNameTitle.key, 1},
      {l10n_format::devicePairingExpiredDate.key, 1}, {l10n_format::failedBodyWithReason.key, 2},
      {l10n_format::hostNotRunningBanner.key, 1},
  };
  // Only one digit is read after %, so "%12" would count as placeholder 1 followed by the
  // character 2.
  const std::regex placeholder("%([0-9])");
  for (const Case& c : cases) {
    std::string text = LocalizationBundle::builtInTable().at(std::string(c.key));
    std::set<std::size_t> used;
    for (auto match = std::sregex_iterator(text.begin(), text.end(), placeholder); match != std::sregex_iterator();
         ++match) {
      // Collecting into a set means a placeholder used twice, such as "%1 … %1", counts once.
      used.insert(std::stoul((*match)[1].str()));
    }
    std::set<std::size_t> expected;
    // The expected set is {1, …, n}; comparing whole sets fails on a gap (%1 and %3 for two
    // arguments), an extra number, or a missing one.
    for (std::size_t i = 1; i <= c.arguments; ++i) expected.insert(i);
    EXPECT_EQ(used, expected) << c.key << ": " << text;
  }
}

TEST(L10n, PlaceholdersAreFilledOnceByPosition) {
  struct Case {
    std::string text;
    std::vector<std::string> arguments;
    std::string expected;
  };
  // Traced: "%1 min %2 s" with {"2", "5"} gives "2 min 5 s", and the reordered German text takes
  // the same arguments by number; "%%" becomes one "%"; an inserted argument is not scanned again;
  // %3 without a third argument, %x and a trailing % stay literal; and a placeholder may repeat.
  const std::vector<Case> cases = {
      {"%1 min %2 s", {"2", "5"}, "2 min 5 s"},
      {"noch %2 s und %1 min", {"2", "5"}, "noch 5 s und 2 min"},
      {"100%% of %1", {"x"}, "100% of x"},
      // A name that looks like a placeholder or a printf directive stays as it is.
      {"Remove “%1”?", {"%2 %s %n"}, "Remove “%2 %s %n”?"},
      {"%3 and %x and %", {"a"}, "%3 and %x and %"},
      {"%1%1", {"ab"}, "abab"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(L10n::fillPlaceholders(c.text, c.arguments), c.expected) << c.text;
  }
  // The argument holds a printf-style directive, and it is still inserted verbatim.
  EXPECT_EQ(L10n::format(l10n_format::removeDeviceNameTitle, "<b>%1$s</b>"), "Remove “<b>%1$s</b>”?");
}

TEST(L10n, AKeyTheTableLacksYieldsTheKeyItself) {
  // A key the table lacks comes back unchanged, so the interface shows the key rather than an
  // empty label.
  EXPECT_EQ(L10n::string("no_such_key_anywhere"), "no_such_key_anywhere");
  EXPECT_EQ(L10n::string("common_done"), "Done");
  // bundle() returns the same object on every call.
  EXPECT_EQ(&L10n::bundle(), &L10n::bundle());
}

// Three stages: no bundle folder gives nullopt; a folder beside the binary is found once it holds
// a table; and when the installation's share folder also has one, that folder wins.
TEST(LocalizationBundle, TheInstallationsResourcesComeFirstThenTheFolderBesideTheProgram) {
  test::TemporaryDirectory root;
  const std::filesystem::path bin = root.path() / "bin";
  const std::filesystem::path installed =
      root.path() / "share" / "vemora-host" / "VemoraHostd_VemoraHostMenuApp.bundle";
  const std::filesystem::path beside = bin / "VemoraHostd_VemoraHostMenuApp.bundle";
  std::filesystem::create_directories(bin);
  // The bin folder exists but holds no bundle yet, so nothing is found.
  EXPECT_EQ(LocalizationBundle::locate(bin), std::nullopt);

  // Different texts for the two folders show which one a bundle was built from.
  write(beside / "de.json", R"j({"common_done": "Fertig (daneben)"})j");
  EXPECT_EQ(LocalizationBundle::locate(bin), beside);
  EXPECT_EQ(LocalizationBundle(LocalizationBundle::locate(bin), {"de-DE"}).string("common_done"), "Fertig (daneben)");

  write(installed / "de.json", R"({"common_done": "Fertig"})");
  EXPECT_EQ(LocalizationBundle::locate(bin), installed);
  EXPECT_EQ(LocalizationBundle(LocalizationBundle::locate(bin), {"de-DE"}).string("common_done"), "Fertig");
}

TEST(LocalizationBundle, TheFirstPreferredLanguageWithATableWinsAndEnglishIsAlwaysThere) {
  test::TemporaryDirectory bundle;
  // "common_back" maps to a number rather than a string; the check after the loop depends on this.
  write(bundle.path() / "de.json", R"({"common_done": "Fertig", "common_back": 3})");
  write(bundle.path() / "pt-BR.json", R"({"common_done": "Concluído"})");
  write(bundle.path() / "fr.json", R"(["not", "an", "object"])");
  write(bundle.path() / "it.json", R"({"common_done": "Fatto")");
  // One byte over maximumTableBytes, so this table is rejected for its size alone.
  write(bundle.path() / "nl.json", std::string(LocalizationBundle::maximumTableBytes + 1, ' '));
  write(bundle.path() / "es.json", R"({"common_done": "Hecho", "notes": [[[[[[[[1]]]]]]]]})");

  struct Case {
    std::vector<std::string> preferred;
    std::string language;
    std::string done;
  };
  // Traced: "de-AT" has no table of its own and falls back to "de"; "pt-BR" matches its file
  // exactly, but "pt_BR" with an underscore matches nothing and ends in English; "ja-JP" has no
  // table, so the next preference "de" is used; an English preference listed first wins over "de";
  // "C" and an empty list both give English.
  const std::vector<Case> cases = {
      {{"de-AT", "en-US"}, "de", "Fertig"},
      {{"pt-BR"}, "pt-BR", "Concluído"},
      {{"pt_BR"}, "en", "Done"},
      {{"ja-JP", "de"}, "de", "Fertig"},
      {{"en-US", "de"}, "en", "Done"},
      // Unreadable tables are passed over.
      {{"fr", "it", "nl", "es", "de"}, "de", "Fertig"},
      {{"C"}, "en", "Done"},
      {{}, "en", "Done"},
  };
  for (const Case& c : cases) {
    LocalizationBundle localization(bundle.path(), c.preferred);
    // The first preference is streamed with each failure so the failing case can be identified.
    EXPECT_EQ(localization.language(), c.language) << (c.preferred.empty() ? "" : c.preferred.front());
    EXPECT_EQ(localization.string("common_done"), c.done) << (c.preferred.empty() ? "" : c.preferred.front());
  }
  // A text that is not a string is left out, and a missing key is the key.
  EXPECT_EQ(LocalizationBundle(bundle.path(), {"de"}).string("common_back"), "common_back");
  // Without any folder the built-in English serves.
  EXPECT_EQ(LocalizationBundle(std::nullopt, {"de"}).string("common_done"), "Done");
}

}  // namespace
}  // namespace vemora
