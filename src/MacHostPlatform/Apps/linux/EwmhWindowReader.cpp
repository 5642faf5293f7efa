/*
 * Gives each caller one lazily opened EwmhConnection and checks it after every call. When the call
 * lost the connection, the connection is dropped, so the next call reopens it, and the call throws
 * instead of returning what it read.
 */
#include "MacHostPlatform/Apps/linux/EwmhWindowReader.hpp"

#include <unistd.h>

#include <array>
#include <climits>

#include "Base/HostError.hpp"
#include "MacHostPlatform/Apps/linux/EwmhConnection.hpp"

namespace vemora {

EwmhWindowReader::EwmhWindowReader() = default;
EwmhWindowReader::~EwmhWindowReader() = default;

std::string localHostName() {
  std::array<char, HOST_NAME_MAX + 1> name{};
  // The buffer is one byte larger than HOST_NAME_MAX and gethostname gets one byte less, so the
  // last zero still ends a cut-short name. On failure the name is empty.
  if (::gethostname(name.data(), name.size() - 1) != 0) return {};
  return name.data();
}

EwmhConnection& EwmhWindowReader::connection() {
  if (!connection_) connection_ = EwmhConnection::open();
  return *connection_;
}

void EwmhWindowReader::dropLostConnection() {
  // Only a connection that is open and lost is dropped.
  if (!connection_ || !connection_->lost()) return;
  connection_.reset();
  throw HostError::operationFailed("The connection to the X11 display was lost.");
}

std::vector<unsigned long> EwmhWindowReader::stackingOrder() {
  auto windows = connection().stackingOrder();
  dropLostConnection();
  return windows;
}

std::vector<EwmhWindow> EwmhWindowReader::clientWindows() {
  auto& c = connection();
  std::vector<EwmhWindow> windows;
  for (auto id : c.clientList()) {
    // Stops reading at a lost connection; the throw follows below.
    if (c.lost()) break;
    if (auto window = c.readWindow(id)) windows.push_back(std::move(*window));
  }
  dropLostConnection();
  return windows;
}

std::optional<unsigned long> EwmhWindowReader::activeWindow() {
  auto active = connection().activeWindow();
  dropLostConnection();
  return active;
}

bool EwmhWindowReader::requestActivation(unsigned long window) {
  auto& c = connection();
  // Source 2 (a pager): the request comes from the user, so the window manager does
  // not treat it as an application stealing the focus.
  bool sent = c.sendToManagedWindow(window, c.activeWindowAtom(), 2, CurrentTime);
  dropLostConnection();
  return sent;
}

bool EwmhWindowReader::requestClose(unsigned long window) {
  auto& c = connection();
  // _NET_CLOSE_WINDOW carries the timestamp first and the source second, 2 for a pager, the
  // reverse of activation.
  bool sent = c.sendToManagedWindow(window, c.closeWindowAtom(), CurrentTime, 2);
  dropLostConnection();
  return sent;
}

std::optional<std::int32_t> EwmhWindowReader::creatorProcessID(unsigned long window) {
  auto pid = connection().creatorProcessID(window);
  dropLostConnection();
  return pid;
}

}  // namespace vemora
