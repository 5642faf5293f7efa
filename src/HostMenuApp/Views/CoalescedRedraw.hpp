#pragma once

namespace vemora {

// A view's redraw that a model change announced while drawing (an alert closing,
// a sheet dismissed, content built) asks for once more after the pass under way,
// instead of running nested inside it.
class CoalescedRedraw {
 public:
  template <class Draw>
  void run(Draw draw) {
    if (drawing_) {
      again_ = true;
      return;
    }
    drawing_ = true;
    do {
      again_ = false;
      draw();
    } while (again_);
    drawing_ = false;
  }

 private:
  bool drawing_ = false;
  bool again_ = false;
};

}  // namespace vemora
