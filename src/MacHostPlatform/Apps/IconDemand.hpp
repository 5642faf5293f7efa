#pragma once

#include <atomic>
#include <memory>
#include <stop_token>

namespace vemora {

// What the app catalog tells the workspace of an icon it has asked to render,
// for as long as the rendering lasts: whether a request waits for this icon
// alone (it goes before the icons of lists), and whether anyone still waits
// for it (once nobody does, it is dropped). Copies share one state; any thread.
class IconDemand {
 public:
  void askAlone() const { state_->alone = true; }
  bool askedAlone() const { return state_->alone; }

  void drop() const { state_->stop.request_stop(); }
  bool dropped() const { return state_->stop.stop_requested(); }
  // Requested once the icon is dropped.
  std::stop_token stopToken() const { return state_->stop.get_token(); }

 private:
  struct State {
    std::atomic<bool> alone = false;
    std::stop_source stop;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace vemora
