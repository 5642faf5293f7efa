#pragma once

#include <QWidget>
#include <functional>
#include <string_view>

namespace vemora {

// Brings the main window forward from anywhere: the tray menu, the pairing
// command. The window is found by the identifier its own content gives it
// (MainWindowIdentifierHostingView), never by its title or its place.
class MainWindowPresenter {
 public:
  static constexpr std::string_view windowIdentifier = "VemoraHost.mainWindow";

  // The first top-level window carrying the identifier; none without one or
  // without an application object.
  static QWidget* mainWindow();

  // Shows the main window, restored if minimized, raised and active. Without one,
  // `openWindow` opens it, and the window it opened is brought forward once the
  // opening has been handled.
  static void present(const std::function<void()>& openWindow);

 private:
  static void bringForward(QWidget& window);
};

}  // namespace vemora
