/*
 * Reads EWMH and ICCCM properties from the root and from client windows over one Xlib display,
 * bounding every read and turning every text into UTF-8. Requests are issued first and checked
 * afterwards with one `trap_->sync()`, which reports whether the server refused any of them (a
 * vanished window) or the connection broke. Client messages go to the window manager only for
 * windows still in its client list, and the X-Resource extension names a window's creating
 * process. Queued PropertyNotify events become EwmhChange records, but only after watchRoot or
 * watchWindow has selected them.
 */
#include "MacHostPlatform/Apps/linux/EwmhConnection.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/XRes.h>

#include <algorithm>
#include <array>
#include <climits>
#include <span>
#include <string>

#include "Base/HostError.hpp"
#include "MacHostCore/Protocol/ValidUtf8.hpp"

namespace vemora {

namespace {

// Reads of outside data are bounded: a client list of 16,384 windows, texts of 1 KiB.
constexpr long maxWindowCount = 16384;
// Lengths are counted in 32-bit units, so 256 units allow 256 × 4 = 1024 bytes of text.
constexpr long maxTextLongs = 256;
// At most 64 atoms of _NET_WM_STATE or _NET_WM_WINDOW_TYPE are read; any further ones are not
// seen.
constexpr long maxAtomCount = 64;

// Lists all five EwmhWindowProperty values, so readWindow fills every field of an EwmhWindow.
constexpr std::array allProperties = {EwmhWindowProperty::pid, EwmhWindowProperty::clientMachine,
                                      EwmhWindowProperty::windowClass, EwmhWindowProperty::applicationId,
                                      EwmhWindowProperty::placement};

// Holds one property reply together with the buffer Xlib allocated for it.
struct Property {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  XFreeOwner<unsigned char> data;

  // Xlib hands 32-bit items over as C longs; the view lives as long as the property.
  std::span<const unsigned long> longs() const {
    // A property of the wrong format gives an empty view, which callers checking the size treat as
    // absent.
    if (format != 32) return {};
    return {reinterpret_cast<const unsigned long*>(data.get()), count};
  }
  // For format 8, `count` is the number of bytes.
  std::string bytes() const {
    if (format != 8) return {};
    return std::string(reinterpret_cast<const char*>(data.get()), count);
  }
};

// Reads from offset 0 for up to `maxLongs` units without deleting the property, and ignores
// `bytesAfter`, so a longer property is cut short. It gives none when the call fails, the property
// is absent, there is no data, or the type differs from the one requested. Server errors show only
// at the caller's later sync.
std::optional<Property> readProperty(Display* display, Window window, Atom property, Atom type, long maxLongs) {
  Property result;
  unsigned long bytesAfter = 0;
  unsigned char* data = nullptr;
  int status = XGetWindowProperty(display, window, property, 0, maxLongs, False, type, &result.type, &result.format,
                                  &result.count, &bytesAfter, &data);
  // The buffer is taken over before any check, so it is released on every return path.
  result.data.reset(data);
  if (status != Success || result.type == None || !result.data) return std::nullopt;
  if (type != AnyPropertyType && result.type != type) return std::nullopt;
  return result;
}

// X's STRING properties (WM_CLASS, usually WM_CLIENT_MACHINE) are Latin-1.
std::string latin1ToUtf8(std::string_view text) {
  // Latin-1 bytes equal their code points. Below 0x80 a byte is kept as it is; above, it becomes
  // two bytes, e.g. 0xE9 gives 0xC0|(0xE9>>6) = 0xC3 and 0x80|(0xE9&0x3F) = 0xA9.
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

std::unique_ptr<EwmhConnection> EwmhConnection::open() {
  // A null name makes Xlib use the DISPLAY environment variable.
  DisplayOwner display(XOpenDisplay(nullptr));
  if (!display) {
    throw HostError::unsupported("No X11 display is available: the app catalog needs an X11 desktop session.");
  }
  // The constructor is private, so every connection comes from here with a display already open.
  return std::unique_ptr<EwmhConnection>(new EwmhConnection(std::move(display)));
}

EwmhConnection::EwmhConnection(DisplayOwner display)
    : display_(std::move(display)), trap_(std::make_unique<XErrorTrap>(display_.get())) {
  // The order here must match the field order of Atoms in the assignment below; only_if_exists is
  // False, so every name gets a valid atom.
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
  // One request interns all 13 names. The cast only meets Xlib's non-const parameter.
  XInternAtoms(display_.get(), const_cast<char**>(names.data()), static_cast<int>(names.size()), False, atoms.data());
  atoms_ = {atoms[0], atoms[1], atoms[2], atoms[3],  atoms[4],  atoms[5], atoms[6],
            atoms[7], atoms[8], atoms[9], atoms[10], atoms[11], atoms[12]};
}

EwmhConnection::~EwmhConnection() = default;

// Gives an empty list when the server refused the read, the connection is lost, or the property is
// absent or not of type WINDOW; at most 16,384 windows.
std::vector<unsigned long> EwmhConnection::rootWindowList(Atom property) {
  auto list = readProperty(display_.get(), root(), property, XA_WINDOW, maxWindowCount);
  if (!trap_->sync() || !list) return {};
  auto windows = list->longs();
  return {windows.begin(), windows.end()};
}

std::vector<unsigned long> EwmhConnection::clientList() { return rootWindowList(atoms_.clientList); }

std::vector<unsigned long> EwmhConnection::stackingOrder() { return rootWindowList(atoms_.clientListStacking); }

std::optional<unsigned long> EwmhConnection::activeWindow() {
  auto property = readProperty(display_.get(), root(), atoms_.activeWindow, XA_WINDOW, 1);
  // An active window of None (0) means no window has focus, and gives none.
  if (!trap_->sync() || !property || property->longs().size() != 1 || property->longs().front() == None)
    return std::nullopt;
  return property->longs().front();
}

// Each case first resets its fields, so a missing or refused property leaves no stale value.
// Nothing is synced here: readWindow and reread do that.
void EwmhConnection::read(EwmhWindow& window, EwmhWindowProperty property) {
  Display* d = display_.get();
  Window id = window.id;
  switch (property) {
    case EwmhWindowProperty::pid: {
      window.pid.reset();
      auto pid = readProperty(d, id, atoms_.pid, XA_CARDINAL, 1);
      if (pid && pid->longs().size() == 1) {
        auto value = pid->longs().front();
        // Only 1 to INT32_MAX is accepted; 0 or a larger value leaves the pid unset.
        if (value > 0 && value <= static_cast<unsigned long>(INT32_MAX)) window.pid = static_cast<std::int32_t>(value);
      }
      break;
    }
    case EwmhWindowProperty::clientMachine:
      window.clientMachine.reset();
      if (auto machine = readProperty(d, id, XA_WM_CLIENT_MACHINE, AnyPropertyType, maxTextLongs)) {
        // UTF8_STRING is validated; any other type is read as Latin-1.
        window.clientMachine =
            machine->type == atoms_.utf8String ? validUtf8(machine->bytes()) : latin1ToUtf8(machine->bytes());
      }
      break;
    case EwmhWindowProperty::windowClass:
      window.instanceName.clear();
      window.className.clear();
      // WM_CLASS holds "instance\0class\0": "xterm\0XTerm\0" gives instance "xterm" and class
      // "XTerm". Without a NUL, the whole text is the instance and the class stays empty.
      if (auto wmClass = readProperty(d, id, XA_WM_CLASS, XA_STRING, maxTextLongs)) {
        std::string parts = wmClass->bytes();
        auto separator = parts.find('\0');
        window.instanceName = latin1ToUtf8(std::string_view(parts).substr(0, separator));
        if (separator != std::string::npos) {
          std::string_view rest = std::string_view(parts).substr(separator + 1);
          window.className = latin1ToUtf8(rest.substr(0, rest.find('\0')));
        }
      }
      break;
    case EwmhWindowProperty::applicationId:
      window.applicationId.reset();
      // Only a UTF8_STRING application id is accepted.
      if (auto applicationId = readProperty(d, id, atoms_.gtkApplicationId, atoms_.utf8String, maxTextLongs)) {
        window.applicationId = validUtf8(applicationId->bytes());
      }
      break;
    case EwmhWindowProperty::placement:
      window.hidden = false;
      window.inTaskbar = true;
      if (auto state = readProperty(d, id, atoms_.state, XA_ATOM, maxAtomCount)) {
        for (auto atom : state->longs()) {
          if (atom == atoms_.stateHidden) window.hidden = true;
          if (atom == atoms_.stateSkipTaskbar) window.inTaskbar = false;
        }
      }
      if (auto type = readProperty(d, id, atoms_.windowType, XA_ATOM, maxAtomCount)) {
        auto types = type->longs();
        // Only the first, preferred, window type decides: any type other than normal or dialog
        // keeps the window out of the taskbar, and an absent type leaves it in.
        if (!types.empty() && types.front() != atoms_.typeNormal && types.front() != atoms_.typeDialog) {
          window.inTaskbar = false;
        }
      }
      break;
  }
}

// All five reads are issued before a single sync; any error, such as the window closing meanwhile,
// discards the whole window.
std::optional<EwmhWindow> EwmhConnection::readWindow(unsigned long id) {
  EwmhWindow window;
  window.id = id;
  for (auto property : allProperties) read(window, property);
  if (!trap_->sync()) return std::nullopt;
  return window;
}

bool EwmhConnection::reread(EwmhWindow& window, EwmhWindowProperty property) {
  read(window, property);
  return trap_->sync();
}

bool EwmhConnection::sendToManagedWindow(unsigned long window, Atom messageType, long firstArgument,
                                         long secondArgument) {
  // The client list is read afresh on every call, so a window the manager has let go of, or a
  // failed read, gives false and sends nothing.
  auto managed = clientList();
  if (std::find(managed.begin(), managed.end(), window) == managed.end()) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = messageType;
  event.xclient.format = 32;
  event.xclient.data.l[0] = firstArgument;
  event.xclient.data.l[1] = secondArgument;
  // Sent to the root with the substructure masks, as EWMH requires for requests to the window
  // manager. True only when Xlib queued the event and the sync saw no error.
  Status status = XSendEvent(display_.get(), root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  return trap_->sync() && status != 0;
}

std::optional<std::int32_t> EwmhConnection::creatorProcessID(unsigned long window) {
  // The answer, including a negative one, is asked once and cached for the connection; e.g.
  // version 1.1 fails and 1.2 passes.
  if (!hasClientIds_) {
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    // Client ids came with version 1.2 of the extension.
    hasClientIds_ = XResQueryExtension(display_.get(), &eventBase, &errorBase) &&
                    XResQueryVersion(display_.get(), &major, &minor) && (major > 1 || (major == 1 && minor >= 2));
  }
  if (!*hasClientIds_) return std::nullopt;
  // The server looks the client up by any resource id it owns, the window included.
  XResClientIdSpec spec{.client = window, .mask = XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  Status status = XResQueryClientIds(display_.get(), 1, &spec, &count, &values);
  bool answered = trap_->sync() && status == Success;
  std::optional<std::int32_t> pid;
  // The first positive pid ends the loop; a refused query or non-positive answers give none.
  for (long index = 0; answered && index < count && !pid; ++index) {
    pid_t value = XResGetClientPid(&values[index]);
    if (value > 0) pid = static_cast<std::int32_t>(value);
  }
  XResClientIdsDestroy(count, values);
  return pid;
}

// Not synced: an error would show at the next sync.
void EwmhConnection::watchRoot() { XSelectInput(display_.get(), root(), PropertyChangeMask); }

bool EwmhConnection::watchWindow(unsigned long window, bool watched) {
  // `watched` false clears the selection with NoEventMask; the sync reports whether the window
  // still exists.
  XSelectInput(display_.get(), window, watched ? PropertyChangeMask : NoEventMask);
  return trap_->sync();
}

// QueuedAfterReading reads whatever the socket holds without blocking before counting.
bool EwmhConnection::hasUnreadEvents() { return !lost() && XEventsQueued(display_.get(), QueuedAfterReading) > 0; }

std::optional<EwmhWindowProperty> EwmhConnection::windowPropertyOf(Atom atom) const {
  if (atom == atoms_.pid) return EwmhWindowProperty::pid;
  if (atom == XA_WM_CLIENT_MACHINE) return EwmhWindowProperty::clientMachine;
  if (atom == XA_WM_CLASS) return EwmhWindowProperty::windowClass;
  if (atom == atoms_.gtkApplicationId) return EwmhWindowProperty::applicationId;
  // Both atoms map to placement, so a change to either rereads the two properties together.
  if (atom == atoms_.state || atom == atoms_.windowType) return EwmhWindowProperty::placement;
  return std::nullopt;
}

std::vector<EwmhChange> EwmhConnection::pendingChanges() {
  std::vector<EwmhChange> changes;
  if (lost()) return changes;
  // What has arrived by now and no more (reading the socket without waiting): a
  // client that changes properties without pause must not keep the caller here.
  for (int queued = XEventsQueued(display_.get(), QueuedAfterReading); queued > 0 && !lost(); --queued) {
    XEvent event;
    XNextEvent(display_.get(), &event);
    // Non-property events are consumed and dropped.
    if (event.type != PropertyNotify) continue;
    const XPropertyEvent& notice = event.xproperty;
    // On the root only the client list and the active window matter; other root properties, the
    // stacking list included, are ignored.
    if (notice.window == root()) {
      if (notice.atom == atoms_.clientList) changes.push_back({.kind = EwmhChange::Kind::clientList});
      if (notice.atom == atoms_.activeWindow) changes.push_back({.kind = EwmhChange::Kind::activeWindow});
    } else if (auto property = windowPropertyOf(notice.atom)) {
      changes.push_back({.kind = EwmhChange::Kind::windowProperty, .window = notice.window, .property = *property});
    }
  }
  return changes;
}

}  // namespace vemora
