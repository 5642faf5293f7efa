/*
 * Finds the main window by the object name its content sets, and brings it forward, opening it
 * through the caller's function when none exists.
 */
#include "HostMenuApp/App/MainWindowPresenter.hpp"

#include <QApplication>
#include <QTimer>

namespace vemora {

QWidget* MainWindowPresenter::mainWindow() {
  // topLevelWidgets needs a widget application; under a plain QCoreApplication there is no main
  // window to find.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return nullptr;
  const QString identifier =
      QString::fromUtf8(windowIdentifier.data(), static_cast<qsizetype>(windowIdentifier.size()));
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->objectName() == identifier) return window;
  }
  return nullptr;
}

void MainWindowPresenter::present(const std::function<void()>& openWindow) {
  if (QWidget* window = mainWindow()) {
    bringForward(*window);
    return;
  }
  openWindow();
  // The opened window may carry its identifier only after queued events run, so it is looked up
  // again then.
  QTimer::singleShot(0, QCoreApplication::instance(), [] {
    if (QWidget* opened = mainWindow()) bringForward(*opened);
  });
}

void MainWindowPresenter::bringForward(QWidget& window) {
  window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
  window.show();
  window.raise();
  window.activateWindow();
}

}  // namespace vemora
