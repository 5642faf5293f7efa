#pragma once

#include <chrono>
#include <functional>

namespace vemora {

// A serial queue: work handed to it runs after its delay, one piece at a time.
class ProbeQueue {
 public:
  virtual ~ProbeQueue() = default;
  virtual void after(std::chrono::nanoseconds delay, std::function<void()> work) = 0;
};

// Decides from one service browse whether local discovery works. The browse's own
// results do not matter (no phone or host needs to be around): discovery works
// when the browser is running and stays so for a moment, and it does not when the
// browser fails or is not running within the time-out. The outcome is delivered
// once; every later event is ignored.
//
// Everything here runs on the probe's queue, which must run nothing more once the
// probe is gone.
class LocalNetworkProbe {
 public:
  enum class BrowserState {
    // The browse is running.
    ready,
    // The browse or the connection to the discovery service ended with an error,
    // or no discovery service answers.
    failed,
  };

  // A browser that has been running this long means discovery works.
  static constexpr std::chrono::seconds readySettleTime{1};
  // Without a running browser by then (ready within the time-out minus the settle
  // time), discovery counts as not working.
  static constexpr std::chrono::seconds timeout{5};

  // `stopBrowser` is called once, on the queue, when the outcome is known.
  LocalNetworkProbe(ProbeQueue& queue, std::function<void(bool works)> completion, std::function<void()> stopBrowser);

  LocalNetworkProbe(const LocalNetworkProbe&) = delete;
  LocalNetworkProbe& operator=(const LocalNetworkProbe&) = delete;

  // Starts the time-out; the caller starts the browser after this.
  void start();
  void handleBrowserState(BrowserState state);

  bool didResume() const { return didResume_; }

 private:
  void finish(bool works);

  ProbeQueue& queue_;
  std::function<void(bool)> completion_;
  std::function<void()> stopBrowser_;
  bool didResume_ = false;
};

}  // namespace vemora
