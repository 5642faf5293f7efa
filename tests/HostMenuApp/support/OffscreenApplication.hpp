#pragma once

// A widget application for one test, on Qt's offscreen platform whatever display
// the test runs beside, so that images, icons and widgets behave the same
// everywhere. Qt allows one application object at a time: each test makes its own.
#include <QApplication>
#include <cstdlib>
#include <memory>

namespace vemora::test {

inline std::unique_ptr<QApplication> makeOffscreenApplication() {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "vemora-app-tests";
  static char* argv[] = {name, nullptr};
  return std::make_unique<QApplication>(argc, argv);
}

}  // namespace vemora::test
