#include "MacHostPlatform/linux/QtPasteboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "MacHostCore/HostError.hpp"
#include "MacHostCore/Protocol/ValidUtf8.hpp"
#include "MainActor/OnMain.hpp"

namespace vemora {

namespace {

// Runs on the GUI thread.
QClipboard& clipboard() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    throw HostError::operationFailed("The clipboard is unavailable: the host runs without an X display.");
  }
  return *QGuiApplication::clipboard();
}

}  // namespace

asio::awaitable<std::optional<std::string>> QtPasteboard::readString() {
  auto read = []() -> std::optional<std::string> {
    const QMimeData* data = clipboard().mimeData(QClipboard::Clipboard);
    if (!data || !data->hasText()) return std::nullopt;
    // Another program's bytes: the phone refuses an envelope holding invalid UTF-8.
    return validUtf8(data->text().toStdString());
  };
  co_return co_await onMain(read);
}

asio::awaitable<void> QtPasteboard::replaceWithString(std::string text) {
  auto write = [text = std::move(text)] { clipboard().setText(QString::fromStdString(text), QClipboard::Clipboard); };
  co_await onMain(write);
}

}  // namespace vemora
