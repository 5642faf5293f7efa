#include "MacHostPlatform/linux/X11ClipboardReader.hpp"

#include <poll.h>

#include <QString>
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "Base/HostError.hpp"
#include "MacHostCore/Protocol/ValidUtf8.hpp"

// Last: their macros (Bool, Status, None) break Qt's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "Base/linux/XlibHandles.hpp"
namespace vemora {

namespace {

using Clock = std::chrono::steady_clock;

// The plain-text formats, best first. A URI list, which desktops offer beside a
// text form of the same paths, is none of them.
constexpr std::array<const char*, 4> textTargetNames = {"UTF8_STRING", "text/plain;charset=utf-8", "STRING",
                                                        "text/plain"};
// More formats than any owner offers; a longer list is read only this far.
constexpr std::uint64_t maximumTargetsBytes = 4096 * sizeof(long);

struct Property {
  Atom type = None;
  int format = 0;
  // Format 8: the bytes. Format 32: an array of long, as Xlib hands it over.
  std::string data;
};

// One conversion of the CLIPBOARD selection to our own window on a connection
// of its own, with a deadline for each answer the owner owes: its first answer,
// and each piece of a text it hands over in pieces.
class SelectionTransfer {
 public:
  SelectionTransfer(Display* display, Clock::time_point deadline) : display_(display), deadline_(deadline) {
    std::array<const char*, 4> names = {"CLIPBOARD", "TARGETS", "INCR", "VEMORA_CLIPBOARD"};
    std::array<Atom, names.size()> atoms{};
    XInternAtoms(display_, const_cast<char**>(names.data()), static_cast<int>(names.size()), False, atoms.data());
    clipboard_ = atoms[0];
    targets_ = atoms[1];
    incr_ = atoms[2];
    property_ = atoms[3];
    std::array<Atom, textTargetNames.size()> textTargets{};
    XInternAtoms(display_, const_cast<char**>(textTargetNames.data()), static_cast<int>(textTargetNames.size()), False,
                 textTargets.data());
    textTargets_.assign(textTargets.begin(), textTargets.end());
    // Closing the connection destroys the window, and with it any late answer.
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display_, window_, PropertyChangeMask);
  }

  bool hasOwner() { return XGetSelectionOwner(display_, clipboard_) != None; }

  // The best plain-text format the owner offers; none when it offers none.
  std::optional<Atom> textTarget() {
    std::optional<Property> offered = convert(targets_, maximumTargetsBytes);
    if (!offered || offered->format != 32) return std::nullopt;
    std::vector<long> formats(offered->data.size() / sizeof(long));
    std::memcpy(formats.data(), offered->data.data(), formats.size() * sizeof(long));
    for (Atom target : textTargets_) {
      if (std::find(formats.begin(), formats.end(), static_cast<long>(target)) != formats.end()) return target;
    }
    return std::nullopt;
  }

  // The owner's text in `target`; none when it refuses.
  std::optional<std::string> text(Atom target, std::uint64_t byteLimit) {
    std::optional<Property> value = convert(target, byteLimit);
    if (!value || value->format != 8) return std::nullopt;
    if (value->type == XA_STRING) {
      return QString::fromLatin1(value->data.data(), static_cast<qsizetype>(value->data.size())).toStdString();
    }
    return validUtf8(value->data);
  }

 private:
  // Asks the owner for the selection in `target` and takes its answer: none when
  // it refuses. Large answers come in pieces (INCR).
  std::optional<Property> convert(Atom target, std::uint64_t byteLimit) {
    XConvertSelection(display_, clipboard_, target, property_, window_, CurrentTime);
    XEvent notify = awaitEvent([&](const XEvent& event) {
      return event.type == SelectionNotify && event.xselection.requestor == window_ &&
             event.xselection.selection == clipboard_;
    });
    if (notify.xselection.property == None) return std::nullopt;
    std::optional<Property> value = take(byteLimit);
    if (value && value->type == incr_) return takeIncrementally(byteLimit);
    return value;
  }

  // Each piece comes as a new value of the property once the last one is
  // deleted (reading it deletes it, the INCR notice included); an empty piece
  // ends the transfer.
  std::optional<Property> takeIncrementally(std::uint64_t byteLimit) {
    std::optional<Property> whole;
    for (;;) {
      awaitEvent([&](const XEvent& event) {
        return event.type == PropertyNotify && event.xproperty.window == window_ && event.xproperty.atom == property_ &&
               event.xproperty.state == PropertyNewValue;
      });
      std::optional<Property> piece = take(byteLimit);
      if (!piece) continue;
      // An owner handing a large text over piece by piece is answering: the wait
      // for its next piece starts now. The byte limit bounds the pieces.
      deadline_ = Clock::now() + X11ClipboardReader::answerTimeout;
      if (piece->data.empty()) return whole ? whole : piece;
      if (!whole) {
        whole = std::move(piece);
      } else {
        whole->data += piece->data;
      }
      if (whole->data.size() > byteLimit) return whole;
    }
  }

  // The property's value, deleted once read whole: at most a little over
  // `byteLimit` bytes of it.
  std::optional<Property> take(std::uint64_t byteLimit) {
    // In 32-bit units, rounded up, one byte past the limit.
    const long units = static_cast<long>(std::min<std::uint64_t>(byteLimit / 4 + 1, 0x7FFFFFFF / 4));
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* raw = nullptr;
    int status = XGetWindowProperty(display_, window_, property_, 0, units, True, AnyPropertyType, &type, &format,
                                    &count, &remaining, &raw);
    XFreeOwner<void> data(raw);
    if (status != Success || type == None) return std::nullopt;
    std::size_t unit = format == 8 ? 1 : format == 16 ? sizeof(short) : sizeof(long);
    const char* bytes = raw != nullptr ? reinterpret_cast<const char*>(raw) : "";
    return Property{type, format, std::string(bytes, count * unit)};
  }

  // The next event that `matches`; every other event on the connection is ours
  // and of no interest. Throws once the deadline has passed.
  template <class Matches>
  XEvent awaitEvent(Matches matches) {
    for (;;) {
      while (XPending(display_) > 0) {
        XEvent event{};
        XNextEvent(display_, &event);
        if (matches(event)) return event;
      }
      auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
      if (remaining.count() <= 0) throw HostError::operationFailed(X11ClipboardReader::silentOwnerMessage);
      pollfd connection{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&connection, 1, static_cast<int>(remaining.count()));
    }
  }

  Display* display_;
  Clock::time_point deadline_;
  Atom clipboard_ = None;
  Atom targets_ = None;
  Atom incr_ = None;
  Atom property_ = None;
  std::vector<Atom> textTargets_;
  Window window_ = None;
};

std::optional<std::string> readClipboardText(std::uint64_t byteLimit) {
  const Clock::time_point deadline = Clock::now() + X11ClipboardReader::answerTimeout;
  // A connection per read: reads are rare, and an answer that comes after its
  // read has given up finds neither the window nor the connection.
  DisplayOwner display(XOpenDisplay(nullptr));
  if (!display) throw HostError::operationFailed(X11ClipboardReader::noDisplayMessage);
  SelectionTransfer transfer(display.get(), deadline);
  if (!transfer.hasOwner()) return std::nullopt;
  std::optional<Atom> target = transfer.textTarget();
  if (!target) return std::nullopt;
  return transfer.text(*target, byteLimit);
}

}  // namespace

X11ClipboardReader::X11ClipboardReader() : thread_("vemora-clip") {}

asio::awaitable<std::optional<std::string>> X11ClipboardReader::readText(std::uint64_t byteLimit) {
  auto read = [byteLimit] { return readClipboardText(byteLimit); };
  co_return co_await thread_.run(read);
}

}  // namespace vemora
