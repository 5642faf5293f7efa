#pragma once

#include <QWidget>
#include <utility>

#include "HostMenuApp/Views/CoalescedRedraw.hpp"

namespace vemora {

// A view's redraw for the model's announcements, which come at every assignment
// (the host's status once a second): while the view is off screen (its window
// closed to the tray) the redraw waits, and runs once when the view is shown
// again. Coalesced as CoalescedRedraw is.
class ShownRedraw {
 public:
  explicit ShownRedraw(const QWidget& view) : view_(view) {}

  template <class Draw>
  void run(Draw draw) {
    if (!view_.isVisible()) {
      due_ = true;
      return;
    }
    coalesced_.run(std::move(draw));
  }

  // From the view's showEvent: the redraw that waited, if one did.
  template <class Draw>
  void shown(Draw draw) {
    if (std::exchange(due_, false)) run(std::move(draw));
  }

 private:
  const QWidget& view_;
  CoalescedRedraw coalesced_;
  bool due_ = false;
};

}  // namespace vemora
