#include "MacHostPlatform/Apps/linux/EwmhWindowReader.hpp"

#include <X11/Xatom.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <mutex>

#include "MacHostCore/HostError.hpp"

namespace vemora {

struct EwmhWindowReader::Atoms {
  Atom clientList, clientListStacking, activeWindow, closeWindow, pid, state, stateHidden, stateSkipTaskbar, windowType,
      typeNormal, typeDialog, gtkApplicationId, utf8String;
};

namespace {

// Reads of outside data are bounded: a client list of 16,384 windows, texts of 1 KiB.
constexpr long maxWindowCount = 16384;
constexpr long maxTextLongs = 256;
constexpr long maxAtomCount = 64;

using XData = UniqueHandle<unsigned char, XFree>;

thread_local int* trappedErrorCode = nullptr;
XErrorHandler previousErrorHandler = nullptr;

int onXError(Display* display, XErrorEvent* event) {
  if (trappedErrorCode != nullptr) {
    *trappedErrorCode = event->error_code;
    return 0;
  }
  return previousErrorHandler != nullptr ? previousErrorHandler(display, event) : 0;
}

// X reports a failed request (a window closed between the client list and the read
// of its properties, say) through a process-wide handler whose default ends the
// process. While a trap lives, errors raised on its thread are caught instead; the
// trap waits for the server's answers before it ends, so none arrives later.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display) : display_(display), outer_(trappedErrorCode) {
    static std::once_flag installed;
    std::call_once(installed, [] { previousErrorHandler = XSetErrorHandler(onXError); });
    trappedErrorCode = &errorCode_;
  }
  ~ErrorTrap() {
    XSync(display_, False);
    trappedErrorCode = outer_;
  }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Whether any request made so far under the trap failed.
  bool failed() {
    XSync(display_, False);
    return errorCode_ != 0;
  }

 private:
  Display* display_;
  int* outer_;
  int errorCode_ = 0;
};

struct Property {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  XData data;

  std::vector<unsigned long> longs() const {
    if (format != 32) return {};
    // Xlib hands 32-bit items over as C longs.
    const auto* items = reinterpret_cast<const long*>(data.get());
    return std::vector<unsigned long>(items, items + count);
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

}  // namespace

EwmhWindowReader::EwmhWindowReader() = default;
EwmhWindowReader::~EwmhWindowReader() = default;

std::string localHostName() {
  std::array<char, HOST_NAME_MAX + 1> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) return {};
  return name.data();
}

void EwmhWindowReader::onConnectionLost(Display*, void* self) {
  // Returning (rather than exiting, Xlib's default) leaves the connection marked
  // dead; the reader drops it after the call and reconnects on the next one.
  static_cast<EwmhWindowReader*>(self)->connectionLost_ = true;
}

Display* EwmhWindowReader::display() {
  if (display_) return display_.get();
  DisplayOwner opened(XOpenDisplay(nullptr));
  if (!opened) {
    throw HostError::unsupported("No X11 display is available: the app catalog needs an X11 desktop session.");
  }
  XSetIOErrorExitHandler(opened.get(), &EwmhWindowReader::onConnectionLost, this);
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
  XInternAtoms(opened.get(), const_cast<char**>(names.data()), static_cast<int>(names.size()), False, atoms.data());
  atoms_ = std::make_unique<Atoms>(Atoms{atoms[0], atoms[1], atoms[2], atoms[3], atoms[4], atoms[5], atoms[6], atoms[7],
                                         atoms[8], atoms[9], atoms[10], atoms[11], atoms[12]});
  connectionLost_ = false;
  display_ = std::move(opened);
  return display_.get();
}

void EwmhWindowReader::dropLostConnection() {
  if (!connectionLost_) return;
  display_.reset();
  throw HostError::operationFailed("The connection to the X11 display was lost.");
}

std::vector<unsigned long> EwmhWindowReader::rootWindowList(Atom EwmhWindowReader::Atoms::*which) {
  Display* d = display();
  Atom property = atoms_.get()->*which;
  std::vector<unsigned long> windows;
  {
    ErrorTrap trap(d);
    if (auto list = readProperty(d, DefaultRootWindow(d), property, XA_WINDOW, maxWindowCount)) windows = list->longs();
  }
  dropLostConnection();
  return windows;
}

std::vector<unsigned long> EwmhWindowReader::stackingOrder() { return rootWindowList(&Atoms::clientListStacking); }

std::vector<EwmhWindow> EwmhWindowReader::clientWindows() {
  auto ids = rootWindowList(&Atoms::clientList);
  std::vector<EwmhWindow> windows;
  for (auto id : ids) {
    if (auto window = readWindow(id)) windows.push_back(std::move(*window));
  }
  dropLostConnection();
  return windows;
}

std::optional<EwmhWindow> EwmhWindowReader::readWindow(Window id) {
  Display* d = display_.get();
  ErrorTrap trap(d);
  EwmhWindow window;
  window.id = id;
  if (auto pid = readProperty(d, id, atoms_->pid, XA_CARDINAL, 1); pid && pid->longs().size() == 1) {
    auto value = pid->longs().front();
    if (value > 0 && value <= static_cast<unsigned long>(INT32_MAX)) window.pid = static_cast<std::int32_t>(value);
  }
  if (auto machine = readProperty(d, id, XA_WM_CLIENT_MACHINE, AnyPropertyType, maxTextLongs)) {
    window.clientMachine = machine->type == atoms_->utf8String ? machine->bytes() : latin1ToUtf8(machine->bytes());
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
  if (auto applicationId = readProperty(d, id, atoms_->gtkApplicationId, atoms_->utf8String, maxTextLongs)) {
    window.applicationId = applicationId->bytes();
  }
  if (auto state = readProperty(d, id, atoms_->state, XA_ATOM, maxAtomCount)) {
    for (auto atom : state->longs()) {
      if (atom == atoms_->stateHidden) window.hidden = true;
      if (atom == atoms_->stateSkipTaskbar) window.inTaskbar = false;
    }
  }
  if (auto type = readProperty(d, id, atoms_->windowType, XA_ATOM, maxAtomCount)) {
    auto types = type->longs();
    if (!types.empty() && types.front() != atoms_->typeNormal && types.front() != atoms_->typeDialog) {
      window.inTaskbar = false;
    }
  }
  if (trap.failed()) return std::nullopt;
  return window;
}

std::optional<unsigned long> EwmhWindowReader::activeWindow() {
  Display* d = display();
  std::optional<unsigned long> active;
  {
    ErrorTrap trap(d);
    auto property = readProperty(d, DefaultRootWindow(d), atoms_->activeWindow, XA_WINDOW, 1);
    if (property && property->longs().size() == 1 && property->longs().front() != None) {
      active = property->longs().front();
    }
  }
  dropLostConnection();
  return active;
}

bool EwmhWindowReader::requestActivation(unsigned long window) {
  // Source 2 (a pager): the request comes from the user, so the window manager does
  // not treat it as an application stealing the focus.
  return sendToManagedWindow(window, &Atoms::activeWindow, 2, CurrentTime);
}

bool EwmhWindowReader::requestClose(unsigned long window) {
  return sendToManagedWindow(window, &Atoms::closeWindow, CurrentTime, 2);
}

bool EwmhWindowReader::sendToManagedWindow(Window window, Atom Atoms::*messageType, long firstArgument,
                                           long secondArgument) {
  auto managed = rootWindowList(&Atoms::clientList);
  if (std::find(managed.begin(), managed.end(), window) == managed.end()) return false;
  Display* d = display();
  bool sent = false;
  {
    ErrorTrap trap(d);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atoms_.get()->*messageType;
    event.xclient.format = 32;
    event.xclient.data.l[0] = firstArgument;
    event.xclient.data.l[1] = secondArgument;
    Status status =
        XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    sent = status != 0 && !trap.failed();
  }
  dropLostConnection();
  return sent;
}

}  // namespace vemora
