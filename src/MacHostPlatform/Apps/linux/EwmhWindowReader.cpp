#include "MacHostPlatform/Apps/linux/EwmhWindowReader.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <span>

#include "InputInjector/linux/XErrorTrap.hpp"
#include "MacHostCore/HostError.hpp"
#include "MacHostCore/Protocol/ValidUtf8.hpp"
#include "MacHostCore/Support/UniqueHandle.hpp"

namespace vemora {

namespace {

// Reads of outside data are bounded: a client list of 16,384 windows, texts of 1 KiB.
constexpr long maxWindowCount = 16384;
constexpr long maxTextLongs = 256;
constexpr long maxAtomCount = 64;

using XData = UniqueHandle<unsigned char, XFree>;

struct Property {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  XData data;

  // Xlib hands 32-bit items over as C longs; the view lives as long as the property.
  std::span<const unsigned long> longs() const {
    if (format != 32) return {};
    return {reinterpret_cast<const unsigned long*>(data.get()), count};
  }
  std::string bytes() const {
    if (format != 8) return {};
    return std::string(reinterpret_cast<const char*>(data.get()), count);
  }
};

std::optional<Property> readProperty(Display* display, Window window, Atom property, Atom type, long maxLongs) {
  Property result;
  unsigned long bytesAfter = 0;
  unsigned char* data = nullptr;
  int status = XGetWindowProperty(display, window, property, 0, maxLongs, False, type, &result.type, &result.format,
                                  &result.count, &bytesAfter, &data);
  result.data.reset(data);
  if (status != Success || result.type == None || !result.data) return std::nullopt;
  if (type != AnyPropertyType && result.type != type) return std::nullopt;
  return result;
}

// X's STRING properties (WM_CLASS, usually WM_CLIENT_MACHINE) are Latin-1.
std::string latin1ToUtf8(std::string_view text) {
  std::string result;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      result += c;
    } else {
      result += static_cast<char>(0xC0 | (byte >> 6));
      result += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return result;
}

struct Atoms {
  Atom clientList, clientListStacking, activeWindow, closeWindow, pid, state, stateHidden, stateSkipTaskbar, windowType,
      typeNormal, typeDialog, gtkApplicationId, utf8String;
};

Atoms internAtoms(Display* display) {
  std::array<const char*, 13> names = {"_NET_CLIENT_LIST",
                                       "_NET_CLIENT_LIST_STACKING",
                                       "_NET_ACTIVE_WINDOW",
                                       "_NET_CLOSE_WINDOW",
                                       "_NET_WM_PID",
                                       "_NET_WM_STATE",
                                       "_NET_WM_STATE_HIDDEN",
                                       "_NET_WM_STATE_SKIP_TASKBAR",
                                       "_NET_WM_WINDOW_TYPE",
                                       "_NET_WM_WINDOW_TYPE_NORMAL",
                                       "_NET_WM_WINDOW_TYPE_DIALOG",
                                       "_GTK_APPLICATION_ID",
                                       "UTF8_STRING"};
  std::array<Atom, names.size()> atoms{};
  XInternAtoms(display, const_cast<char**>(names.data()), static_cast<int>(names.size()), False, atoms.data());
  return {atoms[0], atoms[1], atoms[2], atoms[3],  atoms[4],  atoms[5], atoms[6],
          atoms[7], atoms[8], atoms[9], atoms[10], atoms[11], atoms[12]};
}

}  // namespace

// A window that closes between the client list and the read of its properties makes
// the server refuse the reads, and a server that goes away breaks the connection:
// the trap turns both into failed calls instead of the process's end.
struct EwmhWindowReader::Connection {
  UniqueHandle<Display, XCloseDisplay> display;
  std::unique_ptr<XErrorTrap> trap;  // ends before the display closes
  Atoms atoms{};

  Window root() const { return DefaultRootWindow(display.get()); }

  std::vector<unsigned long> rootWindowList(Atom property) {
    auto list = readProperty(display.get(), root(), property, XA_WINDOW, maxWindowCount);
    if (!trap->sync() || !list) return {};
    auto windows = list->longs();
    return {windows.begin(), windows.end()};
  }

  std::optional<EwmhWindow> readWindow(Window id) {
    Display* d = display.get();
    EwmhWindow window;
    window.id = id;
    if (auto pid = readProperty(d, id, atoms.pid, XA_CARDINAL, 1); pid && pid->longs().size() == 1) {
      auto value = pid->longs().front();
      if (value > 0 && value <= static_cast<unsigned long>(INT32_MAX)) window.pid = static_cast<std::int32_t>(value);
    }
    if (auto machine = readProperty(d, id, XA_WM_CLIENT_MACHINE, AnyPropertyType, maxTextLongs)) {
      window.clientMachine =
          machine->type == atoms.utf8String ? validUtf8(machine->bytes()) : latin1ToUtf8(machine->bytes());
    }
    if (auto wmClass = readProperty(d, id, XA_WM_CLASS, XA_STRING, maxTextLongs)) {
      std::string parts = wmClass->bytes();
      auto separator = parts.find('\0');
      window.instanceName = latin1ToUtf8(std::string_view(parts).substr(0, separator));
      if (separator != std::string::npos) {
        std::string_view rest = std::string_view(parts).substr(separator + 1);
        window.className = latin1ToUtf8(rest.substr(0, rest.find('\0')));
      }
    }
    if (auto applicationId = readProperty(d, id, atoms.gtkApplicationId, atoms.utf8String, maxTextLongs)) {
      window.applicationId = validUtf8(applicationId->bytes());
    }
    if (auto state = readProperty(d, id, atoms.state, XA_ATOM, maxAtomCount)) {
      for (auto atom : state->longs()) {
        if (atom == atoms.stateHidden) window.hidden = true;
        if (atom == atoms.stateSkipTaskbar) window.inTaskbar = false;
      }
    }
    if (auto type = readProperty(d, id, atoms.windowType, XA_ATOM, maxAtomCount)) {
      auto types = type->longs();
      if (!types.empty() && types.front() != atoms.typeNormal && types.front() != atoms.typeDialog) {
        window.inTaskbar = false;
      }
    }
    if (!trap->sync()) return std::nullopt;
    return window;
  }

  std::optional<unsigned long> activeWindow() {
    auto property = readProperty(display.get(), root(), atoms.activeWindow, XA_WINDOW, 1);
    if (!trap->sync() || !property || property->longs().size() != 1 || property->longs().front() == None)
      return std::nullopt;
    return property->longs().front();
  }

  bool sendToManagedWindow(Window window, Atom messageType, long firstArgument, long secondArgument) {
    auto managed = rootWindowList(atoms.clientList);
    if (std::find(managed.begin(), managed.end(), window) == managed.end()) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = messageType;
    event.xclient.format = 32;
    event.xclient.data.l[0] = firstArgument;
    event.xclient.data.l[1] = secondArgument;
    Status status = XSendEvent(display.get(), root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    return trap->sync() && status != 0;
  }
};

EwmhWindowReader::EwmhWindowReader() = default;
EwmhWindowReader::~EwmhWindowReader() = default;

std::string localHostName() {
  std::array<char, HOST_NAME_MAX + 1> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) return {};
  return name.data();
}

EwmhWindowReader::Connection& EwmhWindowReader::connection() {
  if (connection_) return *connection_;
  UniqueHandle<Display, XCloseDisplay> display(XOpenDisplay(nullptr));
  if (!display) {
    throw HostError::unsupported("No X11 display is available: the app catalog needs an X11 desktop session.");
  }
  auto opened = std::make_unique<Connection>();
  opened->trap = std::make_unique<XErrorTrap>(display.get());
  opened->atoms = internAtoms(display.get());
  opened->display = std::move(display);
  connection_ = std::move(opened);
  return *connection_;
}

void EwmhWindowReader::dropLostConnection() {
  if (!connection_ || !connection_->trap->lost()) return;
  connection_.reset();
  throw HostError::operationFailed("The connection to the X11 display was lost.");
}

std::vector<unsigned long> EwmhWindowReader::stackingOrder() {
  auto& c = connection();
  auto windows = c.rootWindowList(c.atoms.clientListStacking);
  dropLostConnection();
  return windows;
}

std::vector<EwmhWindow> EwmhWindowReader::clientWindows() {
  auto& c = connection();
  std::vector<EwmhWindow> windows;
  for (auto id : c.rootWindowList(c.atoms.clientList)) {
    if (c.trap->lost()) break;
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
  bool sent = c.sendToManagedWindow(window, c.atoms.activeWindow, 2, CurrentTime);
  dropLostConnection();
  return sent;
}

bool EwmhWindowReader::requestClose(unsigned long window) {
  auto& c = connection();
  bool sent = c.sendToManagedWindow(window, c.atoms.closeWindow, CurrentTime, 2);
  dropLostConnection();
  return sent;
}

}  // namespace vemora
