#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>

namespace vemora {

// What tells a file from another, and from itself once changed: its device and
// inode, its size and its modification time, as its status says. A file
// rewritten in place or replaced under its name gets another stamp.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  time_t modifiedSeconds = 0;
  long modifiedNanoseconds = 0;

  static FileStamp of(const struct stat& status) {
    return {status.st_dev, status.st_ino, status.st_size, status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
  }
  bool operator==(const FileStamp&) const = default;
};

}  // namespace vemora
