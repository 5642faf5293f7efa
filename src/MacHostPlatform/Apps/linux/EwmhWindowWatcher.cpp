#include "MacHostPlatform/Apps/linux/EwmhWindowWatcher.hpp"

#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <set>
#include <unordered_map>
#include <utility>

#include "Base/HostError.hpp"
#include "MacHostPlatform/Apps/linux/EwmhConnection.hpp"

namespace vemora {

// One connection's watch: made whole at the start, ended for good when the
// connection is lost. The wait for the connection's next event holds it weakly.
class EwmhWindowWatcher::Watch : public std::enable_shared_from_this<Watch> {
 public:
  Watch(asio::any_io_executor executor, std::unique_ptr<EwmhConnection> connection,
        std::function<void(const std::optional<EwmhDesktop>&)> changed)
      : connection_(std::move(connection)), descriptor_(std::move(executor)), changed_(std::move(changed)) {}

  // The descriptor is Xlib's, closed with the display.
  ~Watch() { descriptor_.release(); }

  void start() {
    // Events are asked for before anything is read, so no change falls between a
    // reading and its first event.
    connection_->watchRoot();
    readClientList();
    desktop_.activeWindow = connection_->activeWindow();
    takeChanges();
    if (connection_->lost()) throw HostError::operationFailed("The connection to the X11 display was lost.");
    descriptor_.assign(ConnectionNumber(connection_->display()));
    awaitEvents();
  }

  bool lost() const { return connection_->lost(); }
  const EwmhDesktop& desktop() const { return desktop_; }

 private:
  void awaitEvents() {
    std::weak_ptr<Watch> weak = weak_from_this();
    if (!waiting_) {
      waiting_ = true;
      descriptor_.async_wait(asio::posix::stream_descriptor::wait_read, [weak](const std::error_code& error) {
        if (auto watch = weak.lock()) watch->eventsArrived(error);
      });
    }
    // The reactor learns of new data by its edge, and an edge that came while no
    // wait was armed woke nothing: what it brought is in the socket or, taken in by
    // a read of ours, in Xlib's queue. It is taken in a turn of its own, after what
    // else waits on this thread.
    if (!turnPosted_ && connection_->hasUnreadEvents()) {
      turnPosted_ = true;
      asio::post(descriptor_.get_executor(), [weak] {
        if (auto watch = weak.lock()) {
          watch->turnPosted_ = false;
          watch->takeTurn();
        }
      });
    }
  }

  void eventsArrived(const std::error_code& error) {
    waiting_ = false;
    if (error == asio::error::operation_aborted) return;
    if (error) {
      end();
      return;
    }
    takeTurn();
  }

  // One turn: the changes that have arrived, reported when they changed the
  // desktop. A desktop that changes without pause is followed in turns, between
  // which the thread's other work runs.
  void takeTurn() {
    EwmhDesktop before = desktop_;
    takeChanges();
    if (connection_->lost()) {
      end();
      return;
    }
    if (desktop_ != before) changed_(desktop_);
    awaitEvents();
  }

  // Reported once; the descriptor stays with the lost display, and nothing waits on
  // it again.
  void end() {
    if (ended_) return;
    ended_ = true;
    changed_(std::nullopt);
  }

  void takeChanges() {
    auto changes = connection_->pendingChanges();
    if (changes.empty() || connection_->lost()) return;
    bool clientList = false;
    bool activeWindow = false;
    std::set<std::pair<unsigned long, EwmhWindowProperty>> properties;
    for (const auto& change : changes) {
      switch (change.kind) {
        case EwmhChange::Kind::clientList:
          clientList = true;
          break;
        case EwmhChange::Kind::activeWindow:
          activeWindow = true;
          break;
        case EwmhChange::Kind::windowProperty:
          properties.emplace(change.window, change.property);
          break;
      }
    }
    if (clientList) readClientList();
    if (!properties.empty()) {
      std::unordered_map<unsigned long, EwmhWindow*> windows;
      for (auto& window : desktop_.windows) windows.emplace(window.id, &window);
      for (const auto& [id, property] : properties) {
        // A window that vanished leaves the client list, which says so next.
        if (auto found = windows.find(id); found != windows.end()) connection_->reread(*found->second, property);
      }
    }
    if (activeWindow) desktop_.activeWindow = connection_->activeWindow();
  }

  // Windows already known keep what the events told of them; a new one is read
  // whole once it reports its changes.
  void readClientList() {
    std::unordered_map<unsigned long, EwmhWindow> known;
    for (auto& window : desktop_.windows) known.emplace(window.id, std::move(window));
    std::vector<EwmhWindow> windows;
    for (auto id : connection_->clientList()) {
      if (auto found = known.find(id); found != known.end()) {
        windows.push_back(std::move(found->second));
        known.erase(found);
        continue;
      }
      if (!connection_->watchWindow(id, true)) continue;  // gone already
      if (auto window = connection_->readWindow(id)) windows.push_back(std::move(*window));
    }
    // A window the window manager let go of may live on, unwatched.
    for (const auto& [id, window] : known) connection_->watchWindow(id, false);
    desktop_.windows = std::move(windows);
  }

  std::unique_ptr<EwmhConnection> connection_;
  asio::posix::stream_descriptor descriptor_;
  std::function<void(const std::optional<EwmhDesktop>&)> changed_;
  EwmhDesktop desktop_;
  bool waiting_ = false;     // a wait for the descriptor is armed
  bool turnPosted_ = false;  // a turn for events already read is posted
  bool ended_ = false;
};

EwmhWindowWatcher::EwmhWindowWatcher(asio::any_io_executor executor,
                                     std::function<void(const std::optional<EwmhDesktop>&)> changed)
    : executor_(std::move(executor)), changed_(std::move(changed)) {}

EwmhWindowWatcher::~EwmhWindowWatcher() = default;

EwmhDesktop EwmhWindowWatcher::desktop() {
  if (!watch_ || watch_->lost()) {
    watch_.reset();
    auto watch = std::make_shared<Watch>(executor_, EwmhConnection::open(), changed_);
    watch->start();
    watch_ = std::move(watch);
  }
  return watch_->desktop();
}

}  // namespace vemora
