#pragma once

#include <mutex>
#include <optional>
#include <utility>

#include "Base/Async/WithLock.hpp"

namespace vemora {

// Requests for work where only the latest outcome counts (telling a phone the
// current state): one runs at a time, and every request that comes meanwhile
// merges into the single one waiting behind it. However slow the work, and
// however many requests arrive, at most two are ever held.
//
// The caller whose `offer` answers true starts a drain, which runs `take()` in
// a loop until it answers none; the next `offer` after that starts a new drain.
// A drain that stops early (its owner has gone) leaves the requests undone.
template <class Request>
class CoalescedRequests {
 public:
  // Holds `request`, or merges it into the waiting one with
  // `merge(waiting, request)`. True when no drain runs: the caller starts one.
  template <class Merge>
  bool offer(Request request, Merge merge) {
    return withLock(mutex_, [&] {
      if (waiting_) {
        merge(*waiting_, std::move(request));
      } else {
        waiting_.emplace(std::move(request));
      }
      return !std::exchange(draining_, true);
    });
  }

  // The request the drain runs next; none ends the drain.
  std::optional<Request> take() {
    return withLock(mutex_, [&] {
      std::optional<Request> next = std::exchange(waiting_, std::nullopt);
      if (!next) draining_ = false;
      return next;
    });
  }

 private:
  std::mutex mutex_;
  std::optional<Request> waiting_;
  bool draining_ = false;
};

}  // namespace vemora
