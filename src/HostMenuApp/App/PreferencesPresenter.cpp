/*
 * Resolves a settings request the way a menu command travels. A queued call builds a chain of
 * objects and offers it two zero-argument methods by name, and only then falls back to triggering
 * a matching menu-bar action, searched recursively through submenus.
 */
#include "HostMenuApp/App/PreferencesPresenter.hpp"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <vector>

#include "HostMenuApp/App/MainWindowPresenter.hpp"

namespace vemora {

namespace {

std::vector<QObject*> focusChain(QCoreApplication& application) {
  std::vector<QObject*> chain;
  for (QWidget* widget = QApplication::focusWidget(); widget != nullptr; widget = widget->parentWidget()) {
    chain.push_back(widget);
  }
  // The active window is added unless the parent walk already ended at it; with no focused widget
  // the chain starts with the active window.
  if (QWidget* active = QApplication::activeWindow(); active != nullptr && (chain.empty() || chain.back() != active)) {
    chain.push_back(active);
  }
  chain.push_back(&application);
  for (QObject* child : application.children()) chain.push_back(child);
  return chain;
}

// Whether an object of `chain` had `method` (a slot or invokable without arguments) and ran it.
bool sendAction(const std::vector<QObject*>& chain, const char* method) {
  for (QObject* object : chain) {
    // The signature is normalized before lookup, so its spacing does not matter; objects without
    // the method are skipped.
    if (object->metaObject()->indexOfMethod(QMetaObject::normalizedSignature(method)) < 0) continue;
    // invokeMethod wants the bare name: chopping the last two characters turns
    // "showSettingsWindow()" into "showSettingsWindow".
    const QByteArray name = QByteArray(method).chopped(2);
    // The first object that has the method decides the result; later objects are not tried even if
    // this call fails.
    return QMetaObject::invokeMethod(object, name.constData(), Qt::DirectConnection);
  }
  return false;
}

bool isSettingsItem(const QAction& action) {
  const QKeySequence shortcut = action.shortcut();
  // Only a one-key sequence counts; key() drops the modifiers, so Ctrl+comma and Alt+comma both
  // match.
  if (shortcut.count() == 1 && shortcut[0].key() == Qt::Key_Comma) return true;
  const QString title = QString(action.text()).remove(QLatin1Char('&')).toLower();
  return title.startsWith(QLatin1String("settings")) || title.startsWith(QLatin1String("preferences"));
}

}  // namespace

void PreferencesPresenter::present() {
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr) return;
  QTimer::singleShot(0, application, [application] { presentSettings(*application); });
}

void PreferencesPresenter::presentSettings(QCoreApplication& application) {
  const std::vector<QObject*> chain = focusChain(application);
  if (sendAction(chain, "showSettingsWindow()")) return;
  if (sendAction(chain, "showPreferencesWindow()")) return;
  auto* mainWindow = qobject_cast<QMainWindow*>(MainWindowPresenter::mainWindow());
  if (mainWindow == nullptr) return;
  if (QAction* item = settingsMenuItem(mainWindow->menuBar())) item->trigger();
}

QAction* PreferencesPresenter::settingsMenuItem(const QWidget* menu) {
  if (menu == nullptr) return nullptr;
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) continue;
    if (isSettingsItem(*action)) return action;
    if (QAction* found = settingsMenuItem(action->menu())) return found;
  }
  return nullptr;
}

}  // namespace vemora
