#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// GLib's own, kept out of this header so that its users need not see GLib.
struct _GMainContext;

namespace vemora {

// Where GLib objects announce changes (a GSettings key, a file monitor, GIO's
// list of installed applications) without waking anyone: a main context of our
// own that no loop runs. An announcement waits there until a reader that is
// about to use what it concerns asks whether one waits (pending(), from any
// thread, without blocking) and delivers it (deliver(), on the thread that
// subscribed). So a reader keeps its readings until something it depends on
// announces a change, and no thread wakes while nothing changes.
class GLibSignalInbox {
 public:
  GLibSignalInbox();
  // Disconnects and lets go of everything subscribed here; nothing may be in
  // pending() or deliver() meanwhile.
  ~GLibSignalInbox();
  GLibSignalInbox(const GLibSignalInbox&) = delete;
  GLibSignalInbox& operator=(const GLibSignalInbox&) = delete;

  // Any thread: whether an announcement waits. False while another thread
  // delivers.
  bool pending() const;
  // Runs the handlers of what waits, on the calling thread.
  void deliver();

  // Runs `make` with the inbox as the calling thread's default context, so that
  // the objects it makes (GSettings, file monitors, the application monitor)
  // announce their changes here.
  template <class Make>
  decltype(auto) making(Make make) {
    Default inbox(context_);
    return make();
  }

  // Calls `handler` for each emission of `signal` by `instance` (whatever the
  // signal's arguments), when delivered. Takes a reference to the instance,
  // released with the inbox.
  void connect(void* instance, const char* signal, std::function<void()> handler);
  // Sets `flag` for each emission, when delivered: how a reader learns that what it
  // keeps may have changed. The flag may go before the inbox does.
  void raiseOn(void* instance, const char* signal, const std::shared_ptr<std::atomic<bool>>& flag);

 private:
  // The inbox as the thread's default context, for one scope.
  class Default {
   public:
    explicit Default(_GMainContext* context);
    ~Default();
    Default(const Default&) = delete;
    Default& operator=(const Default&) = delete;

   private:
    _GMainContext* context_;
  };

  _GMainContext* context_;
  std::vector<std::pair<void*, unsigned long>> connections_;  // instance, handler
};

}  // namespace vemora
