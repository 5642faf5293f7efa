#include "MacHostPlatform/linux/QtPasteboard.hpp"

#include <QClipboard>
#include <QGuiApplication>

#include "Base/HostError.hpp"
#include "MainActor/OnMain.hpp"

namespace vemora {

namespace {

// Run on the GUI thread.
QClipboard& clipboard() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    throw HostError::operationFailed(X11ClipboardReader::noDisplayMessage);
  }
  return *QGuiApplication::clipboard();
}

// The reader asks the X display itself, which is the clipboard only when Qt is
// on it too.
void requireXApplication() {
  clipboard();
  if (QGuiApplication::platformName() != QLatin1String("xcb")) {
    throw HostError::operationFailed(X11ClipboardReader::noDisplayMessage);
  }
}

}  // namespace

asio::awaitable<std::optional<std::string>> QtPasteboard::readString(std::uint64_t byteLimit) {
  co_await onMain(requireXApplication);
  co_return co_await reader_.readText(byteLimit);
}

asio::awaitable<void> QtPasteboard::replaceWithString(std::string text) {
  auto write = [text = std::move(text)] { clipboard().setText(QString::fromStdString(text), QClipboard::Clipboard); };
  co_await onMain(write);
}

}  // namespace vemora
