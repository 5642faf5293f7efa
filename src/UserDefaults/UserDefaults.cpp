#include "UserDefaults/UserDefaults.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <stdexcept>
#include <system_error>

#include "Base/Async/WithLock.hpp"
#include "Base/Support/ConsoleLines.hpp"
#include "Base/Support/HomeFolder.hpp"
#include "Base/Support/JsonNesting.hpp"
#include "Base/Support/LineSafeText.hpp"
#include "Base/Support/PrivateFile.hpp"
#include "Base/Support/PrivateFolder.hpp"
#include "UserDefaults/SettingsFolder.hpp"

namespace vemora {

namespace {

// A settings file is a few kilobytes; anything near this size is not ours.
constexpr std::size_t fileSizeLimit = 4 * 1024 * 1024;
// NAME_MAX less the ".json" suffix and the temporary file's "." and ".XXXXXX".
constexpr std::size_t suiteNameLimit = 200;
constexpr std::string_view dataKey = "data";
// Damaged files kept aside beside the domain's file; a folder holding this many
// has a writer that keeps damaging it, and further damage is no longer kept.
constexpr int maximumSetAsideCopies = 100;

std::optional<Bytes> bytesFromHex(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  Bytes bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = digit(text[i]);
    int low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

nlohmann::json encoded(const UserDefaultsValue& value) {
  return std::visit(
      [](const auto& v) -> nlohmann::json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Bytes>) {
          return {{dataKey, hexString(v)}};
        } else if constexpr (std::is_same_v<T, double>) {
          if (!std::isfinite(v)) throw std::invalid_argument("A setting cannot hold a double that is not finite.");
          return v;
        } else {
          return v;
        }
      },
      value);
}

std::optional<UserDefaultsValue> decoded(const nlohmann::json& entry) {
  switch (entry.type()) {
    case nlohmann::json::value_t::boolean:
      return UserDefaultsValue(entry.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return UserDefaultsValue(entry.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
      auto value = entry.get<std::uint64_t>();
      if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return UserDefaultsValue(static_cast<std::int64_t>(value));
    }
    case nlohmann::json::value_t::number_float:
      return UserDefaultsValue(entry.get<double>());
    case nlohmann::json::value_t::string:
      return UserDefaultsValue(entry.get<std::string>());
    case nlohmann::json::value_t::object: {
      if (entry.size() != 1 || !entry.contains(dataKey) || !entry[dataKey].is_string()) return std::nullopt;
      auto bytes = bytesFromHex(entry[dataKey].get<std::string>());
      if (!bytes) return std::nullopt;
      return UserDefaultsValue(std::move(*bytes));
    }
    default:
      return std::nullopt;
  }
}

template <class T>
std::optional<T> typed(std::optional<UserDefaultsValue> value) {
  if (!value) return std::nullopt;
  if (auto* held = std::get_if<T>(&*value)) return std::move(*held);
  return std::nullopt;
}

// Our entries nest two levels deep ({"key": {"data": "..."}}), and entries of
// other shapes are kept within reason. Writing a file back recurses once per
// level, so a file nested deeper than this is not taken.
constexpr int nestingLimit = 32;

// Renames `from` to `to` unless `to` exists. 0 when renamed, else the system's
// error: EEXIST when `to` exists.
int renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL) return errno;
  // A file system that cannot refuse in the rename itself: a link can.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

// Where a damaged file went, or the system's error when it stayed (EEXIST:
// every name was taken).
struct SetAside {
  std::optional<std::filesystem::path> to;
  int error = 0;
};

// Moves a damaged file to "<file>.unreadable", or, when earlier damage already
// sits there, to the first free "<file>.unreadable.<n>": every damaged file stays
// for the user to look at.
SetAside setAside(const std::filesystem::path& file) {
  const std::string aside = file.string() + ".unreadable";
  int error = renameWithoutReplacing(file, aside);
  if (error == 0) return {aside};
  for (int copy = 1; error == EEXIST && copy <= maximumSetAsideCopies; ++copy) {
    const std::string numbered = aside + "." + std::to_string(copy);
    error = renameWithoutReplacing(file, numbered);
    if (error == 0) return {numbered};
  }
  return {std::nullopt, error};
}

// What the line about a damaged file says after "could not be read (...)".
std::string afterDamage(const std::filesystem::path& file, const SetAside& aside) {
  if (aside.to)
    return " and was moved to " + lineSafe(aside.to->string()) + "; the settings start from their defaults.";
  const std::string copies = lineSafe(file.string()) + ".unreadable";
  const std::string why = aside.error == EEXIST ? copies + " and " + copies + ".1 to .unreadable." +
                                                      std::to_string(maximumSetAsideCopies) + " are taken"
                                                : std::error_code(aside.error, std::generic_category()).message();
  return " and could not be moved aside (" + why +
         "), so it is left as it is and not written: the settings start from their defaults, and those changed now "
         "are kept until the program ends." +
         (aside.error == EEXIST ? " Remove the copies you no longer need." : "");
}

// Why a settings file that is there was not read, as a clause after "it".
std::string whyUnread(const std::filesystem::filesystem_error& error) {
  // What PrivateFile refuses: another user's, writable by others, another name.
  if (error.code() == std::errc::operation_not_permitted) return "is not ours alone to write";
  if (error.code() == std::errc::too_many_symbolic_link_levels) return "is a symbolic link, which is not followed";
  if (error.code() == std::errc::is_a_directory || error.code() == std::errc::invalid_argument) {
    return "is not a regular file";
  }
  return "cannot be read (" + error.code().message() + ")";
}

}  // namespace

std::filesystem::path UserDefaults::defaultFolder() { return xdgConfigHome() / "Vemora"; }

std::shared_ptr<UserDefaults> UserDefaults::standard() { return open(defaultFolder(), std::nullopt); }

std::shared_ptr<UserDefaults> UserDefaults::suite(std::string_view name) { return open(defaultFolder(), name); }

bool UserDefaults::isUsableSuiteName(std::string_view name) {
  return !name.empty() && name.size() <= suiteNameLimit && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos && name.find("..") == std::string_view::npos && name != ".";
}

std::shared_ptr<UserDefaults> UserDefaults::open(const std::filesystem::path& folder,
                                                 std::optional<std::string_view> suiteName) {
  std::string_view domain = suiteName && isUsableSuiteName(*suiteName) ? *suiteName : standardDomainName;
  std::filesystem::path file = folder.lexically_normal() / (std::string(domain) + ".json");

  static std::mutex registryMutex;
  static std::map<std::filesystem::path, std::weak_ptr<UserDefaults>> registry;
  return withLock(registryMutex, [&] {
    if (auto existing = registry[file].lock()) return existing;
    std::shared_ptr<UserDefaults> opened(new UserDefaults(file));
    registry[file] = opened;
    return opened;
  });
}

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) { load(); }

void UserDefaults::load() {
  std::optional<FileDescriptor> folder;
  try {
    // A folder of another user, one that lies where another user could swap
    // it, or one that holds their file or a file others could write, is not
    // read: the domain starts empty, and nothing there is touched. Our own
    // folder is made 0700.
    folder = SettingsFolder::openIfPresent(file_.parent_path());
    if (!folder) return;
  } catch (const std::filesystem::filesystem_error&) {
    return;
  }
  // Copies a process killed in the middle of a write left behind.
  PrivateFile::removeLeftovers(file_);
  std::optional<Bytes> content;
  try {
    content = PrivateFile::read(folder->get(), file_, fileSizeLimit + 1, SettingsFolder::settingsFile);
  } catch (const std::filesystem::filesystem_error& error) {
    // A link (into the user's dotfiles, say), a FIFO, a file we cannot read
    // or one not ours to read: start empty and leave the file as it is, never
    // replaced by a write holding only what this run set.
    fileInUse_ = false;
    printLine(LogCategory::settings, LogSeverity::warning, ConsoleStream::error,
              "The settings file " + lineSafe(file_.string()) + " is not used: it " + whyUnread(error) +
                  ". Settings changed now are kept until the program ends.");
    return;
  }
  if (!content) return;
  std::string damage;
  if (content->size() > fileSizeLimit) {
    damage = "it is larger than " + std::to_string(fileSizeLimit / (1024 * 1024)) + " MiB";
  } else if (nestsDeeperThan(*content, nestingLimit)) {
    damage = "it nests deeper than " + std::to_string(nestingLimit) + " levels";
  } else {
    nlohmann::json parsed = nlohmann::json::parse(content->begin(), content->end(), nullptr, false);
    if (parsed.is_object()) {
      entries_ = std::move(parsed);
      return;
    }
    damage = "it is not a JSON object";
  }
  // A damaged file would be overwritten by the next change; keep it aside for
  // the user instead, and start empty. One that stays where it is, is never
  // written over.
  const SetAside aside = setAside(file_);
  if (!aside.to) fileInUse_ = false;
  printLine(LogCategory::settings, LogSeverity::warning, ConsoleStream::error,
            "The settings file " + lineSafe(file_.string()) + " could not be read (" + damage + ")" +
                afterDamage(file_, aside));
}

std::optional<UserDefaultsValue> UserDefaults::object(std::string_view key) const {
  return withLock(mutex_, [&]() -> std::optional<UserDefaultsValue> {
    auto found = entries_.find(key);
    if (found == entries_.end()) return std::nullopt;
    return decoded(*found);
  });
}

bool UserDefaults::bool_(std::string_view key) const { return typed<bool>(object(key)).value_or(false); }

std::int64_t UserDefaults::integer(std::string_view key) const { return typed<std::int64_t>(object(key)).value_or(0); }

double UserDefaults::double_(std::string_view key) const { return typed<double>(object(key)).value_or(0.0); }

std::optional<std::string> UserDefaults::string(std::string_view key) const { return typed<std::string>(object(key)); }

std::optional<Bytes> UserDefaults::data(std::string_view key) const { return typed<Bytes>(object(key)); }

bool UserDefaults::set(std::string_view key, UserDefaultsValue value) {
  nlohmann::json entry = encoded(value);
  try {
    // JSON text is UTF-8: a key or text that is not would make the whole file
    // unwritable, so it is refused here, before it joins the domain.
    (void)nlohmann::json(key).dump();
    (void)entry.dump();
  } catch (const nlohmann::json::type_error&) {
    throw std::invalid_argument("A setting's key and text must be valid UTF-8.");
  }
  return withLock(mutex_, [&] {
    entries_[std::string(key)] = std::move(entry);
    return write();
  });
}

bool UserDefaults::removeObject(std::string_view key) {
  return withLock(mutex_, [&] {
    if (entries_.erase(std::string(key)) == 0) return true;
    return write();
  });
}

bool UserDefaults::write() {
  if (!fileInUse_) return false;
  const std::string text = entries_.dump(2) + "\n";
  try {
    // The settings folder holds the installation identifier, so only its owner
    // may read it; one that another user could have changed is not written to.
    SettingsFolder::make(file_.parent_path());
    PrivateFile::replace(file_, bytesOf(text), SettingsFolder::settingsFile);
    return true;
  } catch (const std::filesystem::filesystem_error&) {
    return false;
  }
}

}  // namespace vemora
