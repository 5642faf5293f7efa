#include "HostMenuApp/App/linux/SettingsFolderInstanceLock.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "Base/Support/FileDescriptor.hpp"
#include "Base/Support/LineSafeText.hpp"
#include "Base/Support/PrivateFolder.hpp"
#include "UserDefaults/SettingsFolder.hpp"

namespace vemora {

namespace {

using Clock = std::chrono::steady_clock;

// What the first writes once it has brought its window forward.
constexpr std::string_view handoverAnswer = "shown\n";
// A first that holds the lock but is not listening yet is asked again after this.
constexpr std::chrono::milliseconds retryInterval{50};

std::string describeErrno(int error) { return std::error_code(error, std::generic_category()).message(); }

// The socket's address by way of the folder's descriptor: an address holds at
// most 107 bytes of path.
sockaddr_un socketAddress(int folder) {
  const std::string path =
      "/proc/self/fd/" + std::to_string(folder) + "/" + std::string(SettingsFolderInstanceLock::socketFileName);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// Whether a user other than us may hold a descriptor of the lock file, opened
// while it or its folder was open to them (an older run left it 0644), through
// which they could hold the lock for ever: one not ours, not 0600, or with
// another name.
bool othersCouldHaveOpened(const struct stat& status) {
  return status.st_uid != ::geteuid() || (status.st_mode & 07777) != (S_IRUSR | S_IWUSR) || status.st_nlink != 1;
}

// A new lock file, made under a name of this process's and renamed over
// whatever lies at the lock's name: no one else has ever opened it.
int replaceLockFile(int folder) {
  const std::string name(SettingsFolderInstanceLock::lockFileName);
  const std::string fresh = "." + name + "." + std::to_string(::getpid());
  // A name an earlier process of the same number left behind.
  ::unlinkat(folder, fresh.c_str(), 0);
  FileDescriptor lockFile(
      ::openat(folder, fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR));
  if (!lockFile) return -1;
  // The umask may have taken the owner's bits.
  if (::fchmod(lockFile.get(), S_IRUSR | S_IWUSR) != 0 ||
      ::renameat(folder, fresh.c_str(), folder, name.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(folder, fresh.c_str(), 0);
    errno = error;
    return -1;
  }
  return lockFile.release();
}

// A file at the lock's name that this user may not open to write (left
// read-only, or another user's) is not 0600 and ours: one others could have
// opened. Root opens any file, and replaces such a file once it has looked at
// it; anyone else replaces it without opening it. Anything else there keeps the
// error.
int replaceUnwritableLockFile(int folder) {
  const int error = errno;
  struct stat status {};
  if (::fstatat(folder, std::string(SettingsFolderInstanceLock::lockFileName).c_str(), &status, AT_SYMLINK_NOFOLLOW) ==
          0 &&
      S_ISREG(status.st_mode)) {
    return replaceLockFile(folder);
  }
  errno = error;
  return -1;
}

// The lock file, reached through the folder's descriptor. The folder is ours
// alone, so whatever lies at the lock's name is ours to replace: a link, which
// would have launches lock whatever it points to, or nothing at all, and a file
// others could have opened.
int openLockFile(int folder) {
  const std::string name(SettingsFolderInstanceLock::lockFileName);
  FileDescriptor lockFile(::openat(folder, name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!lockFile) {
    if (errno == ENOENT) {
      lockFile.reset(
          ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR));
      // Made meanwhile by another launch: that one is looked at as any other.
      if (!lockFile && errno == EEXIST) return openLockFile(folder);
      if (lockFile) ::fchmod(lockFile.get(), S_IRUSR | S_IWUSR);
      return lockFile.release();
    }
    if (errno == ELOOP) return replaceLockFile(folder);
    return errno == EACCES ? replaceUnwritableLockFile(folder) : -1;
  }
  struct stat status {};
  if (::fstat(lockFile.get(), &status) != 0) return -1;
  if (!S_ISREG(status.st_mode)) {
    errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  return othersCouldHaveOpened(status) ? replaceLockFile(folder) : lockFile.release();
}

// Whether `lockFile` is still the file at the lock's name: another launch may
// have replaced the one this one opened before it took the lock.
bool stillAtTheLocksName(int folder, int lockFile) {
  struct stat held {};
  struct stat named {};
  return ::fstat(lockFile, &held) == 0 &&
         ::fstatat(folder, std::string(SettingsFolderInstanceLock::lockFileName).c_str(), &named,
                   AT_SYMLINK_NOFOLLOW) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

enum class Handover { answered, unanswered, notListening };

// Asks the lock's holder to bring its window forward and waits for its answer
// until `deadline`.
Handover handOver(int folder, Clock::time_point deadline) {
  // Non-blocking: a connection the first's full backlog cannot take is refused
  // at once and tried again, rather than waited on without a bound.
  FileDescriptor connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!connection) return Handover::notListening;
  const sockaddr_un address = socketAddress(folder);
  if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return Handover::notListening;
  }
  std::string answer;
  while (answer.size() < handoverAnswer.size()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Handover::unanswered;
    pollfd readable{connection.get(), POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return Handover::unanswered;
    char buffer[handoverAnswer.size()];
    const ssize_t count = ::read(connection.get(), buffer, handoverAnswer.size() - answer.size());
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // Closed unanswered: the first is ending, and its lock may soon be free.
    if (count <= 0) return Handover::notListening;
    answer.append(buffer, static_cast<std::size_t>(count));
  }
  return answer == handoverAnswer ? Handover::answered : Handover::unanswered;
}

// The socket later launches connect to; -1 with `problem` set when it cannot be made.
int listenForLaterLaunches(int folder, std::string& problem) {
  const std::string name(SettingsFolderInstanceLock::socketFileName);
  // Whatever is there was left by an earlier first: this process holds the lock.
  ::unlinkat(folder, name.c_str(), 0);
  FileDescriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  const sockaddr_un address = socketAddress(folder);
  if (!listener || ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::fchmodat(folder, name.c_str(), S_IRUSR | S_IWUSR, 0) != 0 || ::listen(listener.get(), SOMAXCONN) != 0) {
    problem = "a later launch cannot hand over to this one: " + describeErrno(errno);
    return -1;
  }
  return listener.release();
}

SettingsFolderInstanceLock::Claim unlockable(const std::filesystem::path& folder, int error) {
  return {SettingsFolderInstanceLock::Outcome::unusable, nullptr,
          "the settings folder " + lineSafe(folder.string()) + " cannot be locked (" +
              lineSafe((folder / SettingsFolderInstanceLock::lockFileName).string()) + ": " + describeErrno(error) +
              "); without the lock a second launch could run beside this one"};
}

}  // namespace

SettingsFolderInstanceLock::Claim SettingsFolderInstanceLock::claim(const std::filesystem::path& folder,
                                                                    std::chrono::milliseconds patience) {
  FileDescriptor folderFd;
  try {
    folderFd = SettingsFolder::make(folder);
  } catch (const PrivateFolderError& error) {
    return {Outcome::unusable, nullptr, error.what()};
  }
  FileDescriptor lockFile(openLockFile(folderFd.get()));
  if (!lockFile) return unlockable(folder, errno);

  const Clock::time_point deadline = Clock::now() + patience;
  for (;;) {
    if (::flock(lockFile.get(), LOCK_EX | LOCK_NB) == 0) {
      if (!stillAtTheLocksName(folderFd.get(), lockFile.get())) {
        lockFile.reset(openLockFile(folderFd.get()));
        if (!lockFile) return unlockable(folder, errno);
        continue;
      }
      Claim claim;
      const int listener = listenForLaterLaunches(folderFd.get(), claim.problem);
      claim.lock.reset(new SettingsFolderInstanceLock(folderFd.release(), lockFile.release(), listener));
      return claim;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return unlockable(folder, errno);
    switch (handOver(folderFd.get(), deadline)) {
      case Handover::answered:
        return {Outcome::handedOver, nullptr, {}};
      case Handover::unanswered:
        return {Outcome::firstUnreachable, nullptr,
                "another vemora-host holds the settings folder " + lineSafe(folder.string()) +
                    " but did not answer within " +
                    std::to_string(std::chrono::ceil<std::chrono::seconds>(patience).count()) +
                    " s; end that process, then start again"};
      case Handover::notListening:
        break;
    }
    if (Clock::now() >= deadline) {
      return {Outcome::firstUnreachable, nullptr,
              "another vemora-host holds the settings folder " + lineSafe(folder.string()) +
                  " but is not listening for a new launch; end that process, then start again"};
    }
    std::this_thread::sleep_for(retryInterval);
  }
}

SettingsFolderInstanceLock::SettingsFolderInstanceLock(int folder, int lockFile, int listener)
    : folder_(folder), lockFile_(lockFile), listener_(listener) {}

SettingsFolderInstanceLock::~SettingsFolderInstanceLock() {
  delete notifier_;
  if (listener_ >= 0) {
    ::unlinkat(folder_, std::string(socketFileName).c_str(), 0);
    ::close(listener_);
  }
  ::close(lockFile_);
  ::close(folder_);
}

void SettingsFolderInstanceLock::serveHandovers(QObject& context, std::function<void()> handover) {
  if (listener_ < 0) return;
  handover_ = std::move(handover);
  notifier_ = new QSocketNotifier(listener_, QSocketNotifier::Read, &context);
  QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] { acceptHandovers(); });
}

void SettingsFolderInstanceLock::acceptHandovers() {
  // Those beyond the bound wait for the next turn: the notifier fires again
  // while connections are pending.
  std::vector<FileDescriptor> waiting;
  while (waiting.size() < handoversPerTurn) {
    FileDescriptor connection(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!connection) {
      if (errno == EINTR) continue;
      break;
    }
    waiting.push_back(std::move(connection));
  }
  if (waiting.empty()) return;
  // The requests are the connections themselves: nothing is read from them.
  handover_();
  for (const FileDescriptor& connection : waiting) {
    ::send(connection.get(), handoverAnswer.data(), handoverAnswer.size(), MSG_NOSIGNAL);
  }
}

}  // namespace vemora
