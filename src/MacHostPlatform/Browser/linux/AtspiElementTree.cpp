#include "MacHostPlatform/Browser/linux/AtspiElementTree.hpp"

#include <X11/Xatom.h>
#include <atspi/atspi.h>
#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "Base/Async/PlatformThread.hpp"
#include "Base/Support/UniqueHandle.hpp"
#include "Base/linux/GLibHandles.hpp"
#include "Base/linux/XlibHandles.hpp"
#include "MacHostPlatform/Browser/MacBrowserAXElementFinder.hpp"
#include "MacHostPlatform/Browser/MacBrowserAXItemSnapshot.hpp"
#include "MacHostPlatform/Browser/linux/AtspiAttributeMapping.hpp"
#include "MacHostPlatform/linux/GLibContextWatch.hpp"

namespace vemora {

namespace {

using AccessibleOwner = UniqueHandle<AtspiAccessible, g_object_unref>;
using StateSetOwner = UniqueHandle<AtspiStateSet, g_object_unref>;
using ActionOwner = UniqueHandle<AtspiAction, g_object_unref>;
using ComponentOwner = UniqueHandle<AtspiComponent, g_object_unref>;
using HashTableOwner = UniqueHandle<GHashTable, g_hash_table_unref>;
using ErrorOwner = GErrorOwner;
using TextOwner = UniqueHandle<char, g_free>;
using ConnectionOwner = DbusConnectionOwner;

namespace Errors = MacBrowserAXErrors;

// The most of libatspi's events taken in at one turn of its thread: a flood of
// events waits behind the commands posted meanwhile.
constexpr int kEventsPerTurn = 1000;
// An element's children are read up to this many: a browser's controls have a few
// dozen, and another process may claim any number.
constexpr int kMaxChildren = 1000;
// The bus probe gives up on a session bus that does not answer.
constexpr int kProbeTimeoutMs = 1000;

void keepConnectionsHere();

// The process-wide libatspi state, touched only on its thread.
struct AtspiProcessState {
  PlatformThread thread{"vemora-atspi"};
  GMainContext* context = g_main_context_new();    // where libatspi's connections are dispatched
  GMainContext* elsewhere = g_main_context_new();  // only passed through, see keepConnectionsHere
  bool connected = false;
  bool failed = false;  // libatspi cannot retry a failed start
  // The accessibility bus queues every event for us until we read it: once
  // connected, libatspi's connections are read whenever they have something,
  // and the thread sleeps while they have nothing.
  std::shared_ptr<GLibContextWatch> events =
      GLibContextWatch::make(thread.executor(), context, kEventsPerTurn, keepConnectionsHere);
};

// Never destroyed: libatspi's globals outlive every tree, and the thread keeps
// running until the process ends.
AtspiProcessState& processState() {
  static auto* state = new AtspiProcessState();
  return *state;
}

// libatspi attaches the connection of every application it meets to the default
// main context, which the GUI thread runs; a reply dispatched there would run
// libatspi's handlers beside this thread. Moving all connections elsewhere and
// back here after each request and each turn of events keeps libatspi's
// dispatching on this thread.
void keepConnectionsHere() {
  auto& state = processState();
  if (!state.connected) return;
  atspi_set_main_context(state.elsewhere);
  atspi_set_main_context(state.context);
}

// A request's blocking calls read ahead on libatspi's connections: what they
// queued is taken in after the request, with the connections it met.
struct ConnectionsStayHere {
  ConnectionsStayHere() = default;
  ConnectionsStayHere(const ConnectionsStayHere&) = delete;
  ConnectionsStayHere& operator=(const ConnectionsStayHere&) = delete;
  ~ConnectionsStayHere() {
    keepConnectionsHere();
    if (processState().connected) processState().events->turnSoon();
  }
};

// The element handle: one AT-SPI accessible, or nothing for a process that has
// no accessible application.
struct AtspiElement : MacBrowserAXElementHandle {
  explicit AtspiElement(AtspiAccessible* accessible, bool isApplication = false)
      : accessible(accessible), isApplication(isApplication) {}
  AccessibleOwner accessible;
  bool isApplication;
};

AtspiAccessible* accessibleOf(const MacBrowserAXElement& element) {
  auto* handle = dynamic_cast<AtspiElement*>(element.get());
  return handle != nullptr ? handle->accessible.get() : nullptr;
}

std::optional<std::string> takeText(char* text) {
  TextOwner owner(text);
  if (!owner) return std::nullopt;
  return std::string(owner.get());
}

// A private connection to the message bus at `address`, or none.
ConnectionOwner openBus(const char* address) {
  GError* rawError = nullptr;
  ConnectionOwner bus(g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &rawError));
  ErrorOwner error(rawError);
  return bus;
}

// The address libatspi will connect to, found the same way it looks for it.
std::optional<std::string> accessibilityBusAddress() {
  const char* fromEnvironment = std::getenv("AT_SPI_BUS_ADDRESS");
  if (fromEnvironment != nullptr && *fromEnvironment != '\0') return std::string(fromEnvironment);
  if (std::getenv("DISPLAY") != nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    if (DisplayOwner display{XOpenDisplay(nullptr)}) {
      Atom type = None;
      int format = 0;
      unsigned long count = 0;
      unsigned long remaining = 0;
      unsigned char* rawData = nullptr;
      int status = XGetWindowProperty(display.get(), DefaultRootWindow(display.get()),
                                      XInternAtom(display.get(), "AT_SPI_BUS", False), 0, 4096, False, XA_STRING, &type,
                                      &format, &count, &remaining, &rawData);
      XFreeOwner<unsigned char> data(rawData);
      if (status == Success && data && format == 8 && count > 0) {
        return std::string(reinterpret_cast<const char*>(data.get()), count);
      }
    }
  }
  const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (session == nullptr || *session == '\0') return std::nullopt;
  ConnectionOwner bus = openBus(session);
  if (!bus) return std::nullopt;
  GError* rawError = nullptr;
  VariantOwner reply(g_dbus_connection_call_sync(bus.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                 "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                                 G_DBUS_CALL_FLAGS_NO_AUTO_START, kProbeTimeoutMs, nullptr, &rawError));
  ErrorOwner callError(rawError);
  g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  if (!reply) return std::nullopt;
  const char* address = nullptr;
  g_variant_get(reply.get(), "(&s)", &address);
  if (address == nullptr || *address == '\0') return std::nullopt;
  return std::string(address);
}

bool accessibilityBusAnswers() {
  auto address = accessibilityBusAddress();
  if (!address) return false;
  ConnectionOwner bus = openBus(address->c_str());
  if (!bus) return false;
  g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  return true;
}

// Starts libatspi once the bus is known to answer; until then nothing of
// libatspi is called.
bool connect() {
  auto& state = processState();
  if (state.connected) return true;
  if (state.failed || !accessibilityBusAnswers()) return false;
  int started = atspi_init();
  if (started != 0 && started != 1) {
    state.failed = true;
    return false;
  }
  // Dispatch libatspi's connection here rather than on whatever thread runs the
  // default main context (the GUI thread), so all of libatspi stays on this thread.
  atspi_set_main_context(state.context);
  state.connected = true;
  state.events->turnSoon();
  return true;
}

bool hasState(AtspiAccessible* accessible, AtspiStateType stateType) {
  StateSetOwner states(atspi_accessible_get_state_set(accessible));
  return states && atspi_state_set_contains(states.get(), stateType);
}

MacBrowserAXValue textValue(std::optional<std::string> text) {
  if (!text) return std::monostate{};
  return std::move(*text);
}

// The values of one element, each read at most once however often it is asked for.
class AttributeReader {
 public:
  explicit AttributeReader(AtspiAccessible* accessible) : accessible_(accessible) {}

  // False once a read has failed: the element is gone or does not answer.
  bool ok() const { return !failed_; }

  MacBrowserAXValue value(const std::string& name) {
    if (name == "AXRole") return textValue(role());
    if (name == "AXIdentifier" || name == "AXDOMIdentifier") return textValue(identifier());
    if (name == "AXTitle") return textValue(readText(atspi_accessible_get_name));
    if (name == "AXDescription") return textValue(readText(atspi_accessible_get_description));
    if (name == "AXEnabled") return enabled();
    if (name == "AXMenuItemCmdChar") {
      auto found = shortcut();
      return found ? MacBrowserAXValue(found->character) : MacBrowserAXValue();
    }
    if (name == "AXMenuItemCmdModifiers") {
      auto found = shortcut();
      return found ? MacBrowserAXValue(static_cast<std::int64_t>(found->modifiers)) : MacBrowserAXValue();
    }
    return std::monostate{};
  }

 private:
  std::optional<std::string> readText(char* (*read)(AtspiAccessible*, GError**)) {
    GError* rawError = nullptr;
    auto text = takeText(read(accessible_, &rawError));
    ErrorOwner error(rawError);
    if (error) failed_ = true;
    return text;
  }

  std::optional<std::string> role() {
    if (!role_) {
      auto name = readText(atspi_accessible_get_role_name);
      role_ = name ? std::optional(AtspiAttributeMapping::roleName(*name)) : std::nullopt;
    }
    return *role_;
  }

  std::optional<std::string> identifier() {
    if (!identifier_) {
      GError* rawError = nullptr;
      HashTableOwner attributes(atspi_accessible_get_attributes(accessible_, &rawError));
      ErrorOwner error(rawError);
      if (error) failed_ = true;
      const char* id = attributes ? static_cast<const char*>(g_hash_table_lookup(attributes.get(), "id")) : nullptr;
      identifier_ = id != nullptr ? std::optional<std::string>(id) : std::nullopt;
    }
    return *identifier_;
  }

  MacBrowserAXValue enabled() {
    StateSetOwner states(atspi_accessible_get_state_set(accessible_));
    if (!states) return std::monostate{};
    return static_cast<bool>(atspi_state_set_contains(states.get(), ATSPI_STATE_ENABLED));
  }

  std::optional<AtspiAttributeMapping::MenuShortcut> shortcut() {
    if (!shortcut_) {
      shortcut_.emplace();
      ActionOwner action(atspi_accessible_get_action_iface(accessible_));
      if (action && atspi_action_get_n_actions(action.get(), nullptr) > 0) {
        GError* rawError = nullptr;
        auto binding = takeText(atspi_action_get_key_binding(action.get(), 0, &rawError));
        ErrorOwner error(rawError);
        if (binding) *shortcut_ = AtspiAttributeMapping::menuShortcut(*binding);
      }
    }
    return *shortcut_;
  }

  AtspiAccessible* accessible_;
  bool failed_ = false;
  std::optional<std::optional<std::string>> role_;
  std::optional<std::optional<std::string>> identifier_;
  std::optional<std::optional<AtspiAttributeMapping::MenuShortcut>> shortcut_;
};

std::vector<AccessibleOwner> childrenOf(AtspiAccessible* accessible, MacBrowserAXErrorCode& error) {
  GError* rawError = nullptr;
  int count = atspi_accessible_get_child_count(accessible, &rawError);
  ErrorOwner countError(rawError);
  std::vector<AccessibleOwner> children;
  if (countError || count < 0) {
    error = Errors::cannotComplete;
    return children;
  }
  for (int i = 0; i < std::min(count, kMaxChildren); ++i) {
    rawError = nullptr;
    AccessibleOwner child(atspi_accessible_get_child_at_index(accessible, i, &rawError));
    ErrorOwner childError(rawError);
    if (childError) {
      error = Errors::cannotComplete;
      return {};
    }
    if (child) children.push_back(std::move(child));
  }
  return children;
}

}  // namespace

asio::any_io_executor AtspiElementTree::executor() { return processState().thread.executor(); }

bool AtspiElementTree::isProcessTrusted() {
  ConnectionsStayHere afterwards;
  if (!connect()) return false;
  AccessibleOwner desktop(atspi_get_desktop(0));
  GError* rawError = nullptr;
  int count = atspi_accessible_get_child_count(desktop.get(), &rawError);
  ErrorOwner error(rawError);
  return !error && count >= 0;
}

MacBrowserAXElement AtspiElementTree::applicationElement(std::int32_t processIdentifier) {
  ConnectionsStayHere afterwards;
  if (!connect()) return std::make_shared<AtspiElement>(nullptr, true);
  AccessibleOwner desktop(atspi_get_desktop(0));
  MacBrowserAXErrorCode error = Errors::success;
  for (auto& application : childrenOf(desktop.get(), error)) {
    GError* rawError = nullptr;
    guint pid = atspi_accessible_get_process_id(application.get(), &rawError);
    ErrorOwner pidError(rawError);
    if (pidError || pid != static_cast<guint>(processIdentifier)) continue;
    return std::make_shared<AtspiElement>(application.release(), true);
  }
  return std::make_shared<AtspiElement>(nullptr, true);
}

void AtspiElementTree::setMessagingTimeout(const MacBrowserAXElement&, double seconds) {
  // libatspi has one timeout for every request; -1 switches off its grace period
  // for applications that have just started, so they get the same one.
  atspi_set_timeout(static_cast<int>(seconds * 1000), -1);
}

MacBrowserAXReply<MacBrowserAXElement> AtspiElementTree::menuBar(const MacBrowserAXElement& application) {
  ConnectionsStayHere afterwards;
  if (accessibleOf(application) == nullptr) return {Errors::invalidElement, std::nullopt};
  // A menu bar belongs to a window here, a few levels down; the active window's
  // comes first. The walk is a search like any other: the browser may claim any
  // number of elements, and every one costs a request.
  constexpr int kMenuBarDepth = 3;
  // The role as the tree reports it: AT-SPI's own name, which the routes' names leave alone.
  static const std::string menuBarRole = takeText(atspi_role_get_name(ATSPI_ROLE_MENU_BAR)).value_or("menu bar");
  if (auto found = MacBrowserAXElementFinder::firstWithRole(*this, application, menuBarRole, kMenuBarDepth)) {
    return {Errors::success, std::move(*found)};
  }
  // An application whose windows cannot be read is told apart from one without a menu bar.
  auto windows = children(application);
  return {windows.error != Errors::success ? windows.error : Errors::noValue, std::nullopt};
}

MacBrowserAXReply<std::vector<MacBrowserAXElement>> AtspiElementTree::children(const MacBrowserAXElement& element) {
  ConnectionsStayHere afterwards;
  AtspiAccessible* accessible = accessibleOf(element);
  if (accessible == nullptr) return {Errors::invalidElement, std::nullopt};
  MacBrowserAXErrorCode error = Errors::success;
  auto found = childrenOf(accessible, error);
  if (error != Errors::success) return {error, std::nullopt};
  auto* handle = dynamic_cast<AtspiElement*>(element.get());
  if (handle->isApplication) {
    std::stable_partition(found.begin(), found.end(),
                          [](const AccessibleOwner& window) { return hasState(window.get(), ATSPI_STATE_ACTIVE); });
  }
  std::vector<MacBrowserAXElement> result;
  for (auto& child : found) result.push_back(std::make_shared<AtspiElement>(child.release()));
  return {Errors::success, std::move(result)};
}

MacBrowserAXReply<std::vector<MacBrowserAXValue>> AtspiElementTree::copyMultipleAttributeValues(
    const MacBrowserAXElement& element, const std::vector<std::string>& names) {
  ConnectionsStayHere afterwards;
  AtspiAccessible* accessible = accessibleOf(element);
  if (accessible == nullptr) return {Errors::invalidElement, std::nullopt};
  AttributeReader reader(accessible);
  std::vector<MacBrowserAXValue> values;
  for (const auto& name : names) {
    values.push_back(reader.value(name));
    if (!reader.ok()) return {Errors::cannotComplete, std::nullopt};
  }
  return {Errors::success, std::move(values)};
}

MacBrowserAXErrorCode AtspiElementTree::performPress(const MacBrowserAXElement& element) {
  ConnectionsStayHere afterwards;
  AtspiAccessible* accessible = accessibleOf(element);
  if (accessible == nullptr) return Errors::invalidElement;
  GError* rawError = nullptr;
  if (hasState(accessible, ATSPI_STATE_EDITABLE)) {
    ComponentOwner component(atspi_accessible_get_component_iface(accessible));
    if (!component) return Errors::actionUnsupported;
    bool focused = atspi_component_grab_focus(component.get(), &rawError);
    ErrorOwner error(rawError);
    return focused && !error ? Errors::success : Errors::cannotComplete;
  }
  ActionOwner action(atspi_accessible_get_action_iface(accessible));
  if (!action || atspi_action_get_n_actions(action.get(), nullptr) <= 0) return Errors::actionUnsupported;
  bool done = atspi_action_do_action(action.get(), 0, &rawError);
  ErrorOwner error(rawError);
  return done && !error ? Errors::success : Errors::cannotComplete;
}

}  // namespace vemora
