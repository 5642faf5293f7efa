#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "Base/Support/RegularFile.hpp"

namespace vemora {

// The host's optional diagnostic log: every desktop service notes what it was
// asked to do and what it decided, one JSON object per line
// ({"ts":<ms since 1970>,"event":"<text>"}). Without a path every call does
// nothing, so callers never test for it. Shared by all services of one assembly
// and callable from any thread.
//
// Every key the phone types is recorded (as a HID usage), so the file is ours
// alone: a new file each run, made 0600 whatever the umask, opened once, at
// construction, and kept open, in folders that no one but us and root can
// change (PathSafety; a sticky folder such as /tmp is fine). A file that
// another user has put at the path is never written, and no descriptor opened
// on an earlier run's recording ever sees a record of this run.
class EventRecorder {
 public:
  // Creates the path's missing folders (0700, whatever the umask), each through
  // the descriptor of the folder above it and refused when it turns out to be
  // another user's, and a new, empty file there, 0600; an existing file of
  // ours is removed first, not emptied. Nothing is recorded, and one diagnostic
  // line says why, when the path lies below a folder that another user owns or
  // can write without the sticky bit (or through their link), when it names a
  // link, a FIFO or anything but a regular file, a file of another user or one
  // of several names of a file, or when the file or a folder cannot be made.
  explicit EventRecorder(std::optional<std::filesystem::path> path = std::nullopt);

  // Appends one record to the file opened at construction. Others may read it or
  // truncate it (its records go on at its end); moved within its file system, it
  // takes later records along; deleted, it is let go and not recreated, and
  // later records are lost.
  void record(const std::string& event) const;

  const std::optional<std::filesystem::path>& path() const { return path_; }

  // The record line for `event` at `timestampMs`, line feed included, written
  // in ASCII: quotes, backslashes, control characters and every character
  // beyond ASCII are escaped ("\u2028"), and bytes that are not UTF-8 become
  // U+FFFD, so that every record is one valid JSON object on one line: outside
  // strings reach the log, and a raw line feed would let them forge records, a
  // bidirectional control reorder what a viewer shows.
  static std::string line(std::uint64_t timestampMs, const std::string& event);

 private:
  std::optional<std::filesystem::path> path_;
  mutable std::mutex appendMutex_;
  mutable std::optional<RegularFile> file_;  // none when refused, failed or deleted
};

}  // namespace vemora
