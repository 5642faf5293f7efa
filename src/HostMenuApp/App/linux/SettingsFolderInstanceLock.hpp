#pragma once

#include <QPointer>
#include <QSocketNotifier>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vemora {

// One tray application per settings folder. Two of them would each rewrite the
// whole settings file from their own copy, and the second could not bind the
// host's ports.
//
// The first launch takes an exclusive lock (flock) on a file in the folder and
// keeps it for the life of its process; beside it, it listens on a Unix socket.
// A later launch finds the lock held, connects to that socket, and the first
// brings its main window forward and answers. The kernel drops the lock with
// the process however it ends, so a crashed first never blocks the next launch;
// a socket file it left behind is replaced by the next first.
//
// The folder is one of our private folders (PrivateFolder: this user's, mode
// 0700, like the settings it holds), reached through a descriptor, so a folder
// deeper than a socket address can name still works. The lock file is opened
// without following a link: a link there is replaced by the lock file, so that
// every launch locks the same file. So is a lock file that another user could
// have opened (not ours, not 0600, or with another name): a descriptor they
// kept from when it or the folder was open to them would let them hold the
// lock, and keep every launch from starting. A launch that took the lock on a
// file another launch has just replaced lets it go and takes the new one.
class SettingsFolderInstanceLock {
 public:
  static constexpr std::string_view lockFileName = "vemora-host.lock";
  static constexpr std::string_view socketFileName = "vemora-host.socket";
  // A first that is still starting answers once its event loop runs.
  static constexpr std::chrono::seconds defaultPatience{10};
  // Later launches answered in one turn of the event loop, with one hand-over
  // for all of them: a process that floods the socket with connections keeps
  // the loop no longer than this from its other work.
  static constexpr std::size_t handoversPerTurn = 32;

  enum class Outcome {
    // This launch is the first and goes on.
    first,
    // The first brought its window forward; this launch is done.
    handedOver,
    // Another process holds the lock but did not answer in time.
    firstUnreachable,
    // The folder or its lock file cannot be used. This launch does not go on:
    // it could not keep a second one from running beside it.
    unusable,
  };

  struct Claim {
    Outcome outcome = Outcome::first;
    // Held by the first for the life of its process.
    std::unique_ptr<SettingsFolderInstanceLock> lock;
    // One line for the user: why this launch cannot go on, or what this first
    // could not set up. Empty when all went well.
    std::string problem;
  };

  // Takes the folder's lock (creating the folder when needed), or hands over to
  // the process that holds it, waiting at most `patience` for its answer. A first
  // that ends meanwhile leaves the lock to this launch.
  static Claim claim(const std::filesystem::path& folder, std::chrono::milliseconds patience = defaultPatience);

  SettingsFolderInstanceLock(const SettingsFolderInstanceLock&) = delete;
  SettingsFolderInstanceLock& operator=(const SettingsFolderInstanceLock&) = delete;
  // Stops listening and removes the socket file while the lock is still held,
  // then lets the lock go.
  ~SettingsFolderInstanceLock();

  // From now on, until `context` goes, later launches call `handover` on the
  // GUI thread, from the event loop, once for those that arrived together, and
  // are answered once it returns. Call on the GUI thread. Launches that came
  // before wait for this; those that come after `context` has gone find no
  // answer and wait for the lock instead.
  void serveHandovers(QObject& context, std::function<void()> handover);

 private:
  SettingsFolderInstanceLock(int folder, int lockFile, int listener);
  void acceptHandovers();

  int folder_;
  int lockFile_;
  // -1 when later launches cannot be answered.
  int listener_;
  std::function<void()> handover_;
  // Owned by the context.
  QPointer<QSocketNotifier> notifier_;
};

}  // namespace vemora
