#pragma once

#include <X11/Xlib.h>

#include <vector>

namespace vemora {

// What the injectors on one X display share about the spare keycodes they lend
// to typed characters, so that a later start can give back what a killed one
// left behind without touching what a live one is using:
//  - a marker, an X selection that an injector holds while it has keycodes out.
//    The server drops a selection when its owner's connection goes, so a marker
//    nobody holds means no live injector has keycodes out;
//  - the record, a property of the root window listing the keycodes injectors
//    lend (the rest of the keyboard is never theirs to empty), which outlives
//    them.
// Other programs that borrow keycodes use neither. Runs on the thread that owns
// the display.
class KeycodeLoanRecord {
 public:
  explicit KeycodeLoanRecord(Display* display);
  // Lets go of the marker if it is held, and of the window that holds it.
  ~KeycodeLoanRecord();
  KeycodeLoanRecord(const KeycodeLoanRecord&) = delete;
  KeycodeLoanRecord& operator=(const KeycodeLoanRecord&) = delete;

  // Takes the marker unless another injector holds it; true when this one holds
  // it. Between checking and taking another client could take it too, unless the
  // server is grabbed; an injector about to lend keycodes needs no grab, since
  // it lends only after it holds the marker.
  bool hold();
  // Gives the marker up, if this injector holds it.
  void release();
  bool isHeld() const { return held_; }

  // The keycodes recorded as lent, in the display's keycode range; a record that
  // another program made unreadable counts as empty.
  std::vector<KeyCode> recorded() const;
  // Makes `keycodes` the record. Read, changed and written back under a server
  // grab, so that two injectors starting together do not lose each other's.
  void record(const std::vector<KeyCode>& keycodes);

 private:
  Display* display_;
  Window window_;
  // Names both the marker selection and the record property.
  Atom atom_;
  bool held_ = false;
};

}  // namespace vemora
