#pragma once

#include <QWidget>
#include <Qt>

namespace vemora {

// The borderless look of the main window while the onboarding screens fill it:
// no title bar, no window buttons, moved by dragging its background. apply()
// records the window's own look first (once, until restore()), so that
// restore() gives back the look from before the first apply(), and each window
// keeps its own record.
//
// A window whose flags change is hidden by Qt; a window that was visible is shown
// again at once.
class OnboardingWindowChrome {
 public:
  // A window's look before the onboarding chrome.
  struct Snapshot {
    // The frame, the title bar and each window button.
    Qt::WindowFlags windowFlags;
    bool isMovableByWindowBackground = false;

    static Snapshot of(const QWidget& window);
  };

  static void apply(QWidget& window);
  // Nothing for a window without a record.
  static void restore(QWidget& window);

  static bool isMovableByWindowBackground(const QWidget& window);
  // While a visible window is shown again after its flags changed: that showing
  // is not a new appearance of its content.
  static bool isReshowing();

 private:
  static void setWindowFlags(QWidget& window, Qt::WindowFlags flags);
  static void setMovableByWindowBackground(QWidget& window, bool movable);
};

}  // namespace vemora
