#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "Base/Async/WithLock.hpp"
#include "MacHostPlatform/Apps/linux/DesktopEntry.hpp"
#include "MacHostPlatform/linux/GLibSignalInbox.hpp"

namespace vemora {

// The installed application entries, as GIO finds them in the XDG data folders
// (the first folder holding an id wins). Each call parses every entry file (about
// 80 µs each, 25 ms for 300 entries). Call from a thread that does GIO work.
std::vector<DesktopEntry> installedDesktopEntries();

// The installed entries for a catalog, read once and kept until they may have
// changed: the index subscribes, at its first reading, to GIO's announcement that
// the installed applications changed, in `changes`; without an inbox a reading is
// kept until invalidate(). So a catalog poll reads no entry file, and, through
// lookIfCurrent(), wakes no thread. Lookups go through an index by id and by file
// and copy only what the caller takes: a list of thousands of favourites against
// hundreds of entries stays one lookup per favourite.
class DesktopEntryIndex {
 public:
  using Reader = std::function<std::vector<DesktopEntry>()>;

  // One reading and its lookups, handed to a look under the index's lock.
  class Reading {
   public:
    const std::vector<DesktopEntry>& entries() const { return entries_; }
    // The entry with this desktop file, or this desktop id; the first of the list
    // when several claim it.
    const DesktopEntry* atPath(const std::string& path) const { return at(positionByPath_, path); }
    const DesktopEntry* withId(const std::string& id) const { return at(positionById_, id); }
    // Counts the index's readings: what was derived from a reading is current
    // while the reading of that number is.
    std::uint64_t number() const { return number_; }

   private:
    friend class DesktopEntryIndex;
    void assign(std::vector<DesktopEntry> entries, std::uint64_t number);
    const DesktopEntry* at(const std::unordered_map<std::string, std::size_t>& index, const std::string& key) const;

    std::vector<DesktopEntry> entries_;
    std::unordered_map<std::string, std::size_t> positionById_;
    std::unordered_map<std::string, std::size_t> positionByPath_;
    std::uint64_t number_ = 0;
  };

  // `read` lists the installed entries (another source only in tests).
  explicit DesktopEntryIndex(std::shared_ptr<GLibSignalInbox> changes, Reader read = installedDesktopEntries);

  // Any thread: the next look() reads the entries again, as an announced change
  // makes it do.
  void invalidate();

  // On the thread that does the GIO work (and delivers the inbox): delivers what
  // was announced, reads the entries when the reading held is not current, and
  // returns `look(reading)`.
  template <class Look>
  auto look(Look look) {
    if (std::shared_ptr<GLibSignalInbox> changes = changes_) {
      subscribeOnce(*changes);
      changes->deliver();
    }
    bool stale = withLock(mutex_, [&] {
      if (isCurrent()) return false;
      // Cleared before the reading, so that a change during it is read next time.
      invalidated_ = false;
      announced_->store(false);
      return true;
    });
    if (stale) {
      // Read without the lock, which lookIfCurrent() takes on other threads.
      std::vector<DesktopEntry> entries = read_();
      withLock(mutex_, [&] { reading_.assign(std::move(entries), reading_.number() + 1); });
    }
    return withLock(mutex_, [&] { return look(std::as_const(reading_)); });
  }

  // Any thread, reading nothing and never blocking on a reading: `look(reading)`
  // while the reading held is current (nothing announced or invalidated since);
  // nothing otherwise, and only look() can answer.
  template <class Look>
  auto lookIfCurrent(Look look) -> std::optional<std::invoke_result_t<Look&, const Reading&>> {
    if (changes_ && changes_->pending()) return std::nullopt;
    return withLock(mutex_, [&]() -> std::optional<std::invoke_result_t<Look&, const Reading&>> {
      if (!isCurrent()) return std::nullopt;
      return look(std::as_const(reading_));
    });
  }

 private:
  // Call with mutex_ held.
  bool isCurrent() const { return reading_.number() > 0 && !invalidated_ && !announced_->load(); }
  // On the GIO thread.
  void subscribeOnce(GLibSignalInbox& changes);

  std::shared_ptr<GLibSignalInbox> changes_;
  Reader read_;
  bool subscribed_ = false;  // on the GIO thread
  // Raised by the announcement, which may be delivered after the index went.
  std::shared_ptr<std::atomic<bool>> announced_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex mutex_;
  bool invalidated_ = false;
  Reading reading_;
};

}  // namespace vemora
