#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Base/Bytes.hpp"

namespace vemora {

// One stored setting. Each kind reads back as itself: a Boolean never turns into
// a number, nor a whole double into an integer.
using UserDefaultsValue = std::variant<bool, std::int64_t, double, std::string, Bytes>;

// A user-defaults domain: typed settings kept in one JSON file of the settings
// folder. The standard domain is the process's own; a suite is a further named
// domain beside it. There is one object per file in the process, so every part of
// the application that uses a domain sees the others' writes at once. Safe to use
// from any thread.
//
// The file is one JSON object from key to value: Booleans, integers and strings
// as themselves, doubles always with a fraction or an exponent, data as
// {"data": "<hex>"}. Entries of any other shape are kept but read as absent. A
// file that is no such object (damaged, or nested deeper than settings ever are)
// is moved aside as "<file>.unreadable" (".unreadable.1" and on when that is
// taken), and the domain starts empty; one that cannot be moved aside (every
// name is taken) is left as it is and never written over in this run.
class UserDefaults {
 public:
  // The file name of the standard domain; a suite of this name is that domain.
  static constexpr std::string_view standardDomainName = "org.vemora.host";

  // "<config home>/Vemora" (xdgConfigHome: $XDG_CONFIG_HOME when it is an
  // absolute path, else the home folder's .config). Neither created nor checked
  // here; a write makes it a private folder (PrivateFolder).
  static std::filesystem::path defaultFolder();

  // The standard domain in defaultFolder().
  static std::shared_ptr<UserDefaults> standard();
  // The suite `name` in defaultFolder(), or the standard domain for a name that
  // isUsableSuiteName refuses.
  static std::shared_ptr<UserDefaults> suite(std::string_view name);
  // The domain in `folder`: the suite `suiteName`, or the standard domain when the
  // name is absent or refused.
  static std::shared_ptr<UserDefaults> open(const std::filesystem::path& folder,
                                            std::optional<std::string_view> suiteName);

  // A suite name becomes a file name in the folder, so it must stay one: not
  // empty, no "/", no "..", no NUL, and short enough for the file system to
  // hold it with its temporary-file decoration.
  static bool isUsableSuiteName(std::string_view name);

  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  const std::filesystem::path& file() const { return file_; }

  // The stored value of any kind, or nothing.
  std::optional<UserDefaultsValue> object(std::string_view key) const;
  // The typed reads answer the stored value when it has that kind; otherwise
  // false, 0, 0.0 or nothing.
  bool bool_(std::string_view key) const;
  std::int64_t integer(std::string_view key) const;
  double double_(std::string_view key) const;
  std::optional<std::string> string(std::string_view key) const;
  std::optional<Bytes> data(std::string_view key) const;

  // Every change replaces the file atomically (mode 0600), in a folder made
  // private first (our own is set to 0700; one that another user owns, could
  // swap or has put a file in is not written to). The
  // running process sees the change even when the file cannot be written; the
  // answer says whether the file holds it, and the next successful write carries
  // it along. A file that was there but not read when the domain was opened (a
  // link, a FIFO, a file we cannot read or not ours to read) is left as it
  // is, with one line saying so: the changes then live in memory for the run.
  // Doubles
  // that are not finite, and keys or text that are not valid UTF-8, have no JSON
  // form and are refused with std::invalid_argument.
  bool set(std::string_view key, UserDefaultsValue value);
  bool removeObject(std::string_view key);

 private:
  explicit UserDefaults(std::filesystem::path file);

  void load();
  // Call with mutex_ held.
  bool write();

  const std::filesystem::path file_;
  // False once the file was found but not read, or found damaged and not
  // moved aside: it is then never written.
  bool fileInUse_ = true;
  mutable std::mutex mutex_;
  nlohmann::json entries_ = nlohmann::json::object();
};

}  // namespace vemora
