#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "Base/Bytes.hpp"
#include "Base/Support/PathSafety.hpp"

namespace vemora {

// A file or folder of ours that is not used, or that cannot be written. A
// filesystem_error, so that the places that already take a failed file in their
// stride go on doing so, with one line for the user as its description, without
// a final stop: "the file /x/host-private-key.p256.x963 is not read: it has 2
// names", "the file /x/trusted-devices.json cannot be written: No space left on
// device" (the file's own name, never that of a temporary copy). Names in it are
// line-safe (lineSafe). Its path is what the line is about.
class PrivateFileError : public std::filesystem::filesystem_error {
 public:
  PrivateFileError(std::string message, const std::filesystem::path& path, std::error_code code)
      : filesystem_error(message, path, code), message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Files readable and writable by the owner only, from their first byte: secret
// keys, written once and never replaced, and small state files, replaced whole.
// File-system failures throw PrivateFileError naming the file and carrying the
// system's error code.
//
// The one rule for every file we keep (the trusted phones, the host key, the
// settings, the analytics queue, the deployment file in the settings folder):
// it is read only through a descriptor opened, without following a link, in the
// descriptor of the folder that was checked (PrivateFolder), never by path after
// a check; and on that descriptor it must belong to us or root, have one name
// (another name may lie in a folder another user can write) and not be writable
// by others (a group that is ours alone is not others: PathSafety). A secret
// must not be readable by them either: whoever could read it may have kept a
// copy. Otherwise it is not read and one line names it and its owner, names or
// mode; the file is left as it is. The folders' own look through what they hold
// (PrivateFolder) asks the same of each file in them, so that the launch stops
// before anything is read.
namespace PrivateFile {

enum class Exposure {
  // Others may read it (the trusted phones hold only hashes of their tokens).
  readable,
  // Only we may read it.
  secret,
};

// A file we keep under a name of its own, as its refusals speak of it: whether
// it is a secret, and the safe fix, which follows its refusal as a sentence of
// its own. A file others could have written is to be removed, never merely
// tightened: whoever opened it for writing while they could keeps that
// descriptor through any chmod, and the file is read again at every launch.
struct Kind {
  // Its name, or "*" and an ending ("*.json") for every name that ends so.
  std::string_view name;
  Exposure exposure = Exposure::readable;
  // For a file others could have written (theirs, writable by them): what to
  // remove and what that costs ("Another user could have added a phone to it:
  // remove it and pair the phones again").
  std::string_view writtenAdvice = {};
  // For a secret others could only read.
  std::string_view readAdvice = {};
  // For a file with a second name; writtenAdvice when empty.
  std::string_view secondNameAdvice = {};
  // What it holds, as a line names it ("the host's key"); "the file <name>"
  // when empty.
  std::string_view holds = {};

  bool matches(std::string_view fileName) const;
};

// Why the file that `looked` describes is not ours to read as a file of
// `kind`, as a clause that follows "it": "belongs to another user (uid
// 65534)", "has 2 names", "can be written by other users (mode 0666)", "can be
// read and written by other users (mode 0666)" (a secret), "can be read by
// other users (mode 0644)", followed by the kind's advice for that case. None
// when the rule above holds.
std::optional<std::string> whyNotOurs(const PathSafety::Looked& looked, const Kind& kind);

// The first `limit` bytes of the file `file` (all of a shorter one), or nothing
// when it does not exist. `folder` is the open descriptor of the folder it lies
// in, as PrivateFolder checked it; `file` names it in errors, and only its last
// part is looked up in `folder`. Reading stops at the limit, so a huge file
// costs nothing. Anything but a regular file is refused: a link is not
// followed, and a pipe or device is refused before anything could wait on it.
// A file that breaks the rule above for `kind` throws PrivateFileError.
std::optional<Bytes> read(int folder, const std::filesystem::path& file, std::size_t limit, const Kind& kind = {});

// Writes `content` to a new mode-0600 file beside `file`, syncs it, and moves it
// in as `file` in one step; readers never see a partial file, nor the file
// under two names. Returns false, leaving the existing file untouched, when
// `file` already exists. Before it is moved in, the new file must read back as
// the rule above asks of `kind`: a folder on a file system that keeps no modes
// (a FAT drive) is refused, in a line that says so.
bool createOnce(const std::filesystem::path& file, std::span<const std::uint8_t> content, const Kind& kind = {});

// Writes `content` to a new mode-0600 file beside `file`, syncs it, and renames it
// over `file` in one step: at every moment `file` is the old content or the new,
// never missing or partial. On failure `file` is untouched. The new file is
// checked as createOnce checks it.
void replace(const std::filesystem::path& file, std::span<const std::uint8_t> content, const Kind& kind = {});
// The same in the open folder `folder` (checked by the caller), through its
// descriptor: no link on the way is followed.
void replaceIn(int folder, const std::filesystem::path& file, std::span<const std::uint8_t> content,
               const Kind& kind = {});

// Removes the temporary copies of `file` that a process killed in the middle of
// `createOnce` or `replace` left behind. Best effort: what cannot be removed stays.
void removeLeftovers(const std::filesystem::path& file);

}  // namespace PrivateFile

}  // namespace vemora
