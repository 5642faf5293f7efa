#include "HostMenuApp/Services/linux/AvahiLocalNetworkPermissionClient.hpp"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

#include <atomic>
#include <list>
#include <string_view>

#include "Base/Async/PlatformThread.hpp"
#include "Base/Support/UniqueHandle.hpp"
#include "HostMenuApp/Services/LocalNetworkProbe.hpp"
#include "HostMenuApp/Support/L10n.hpp"

namespace vemora {

namespace {

// The host's own service type: browsing it needs nothing to be found.
constexpr const char* browsedType = "_vemora._tcp";
constexpr const char* browsedDomain = "local";

using PollOwner = UniqueHandle<AvahiThreadedPoll, avahi_threaded_poll_free>;
using ClientOwner = UniqueHandle<AvahiClient, avahi_client_free>;
using BrowserOwner = UniqueHandle<AvahiServiceBrowser, avahi_service_browser_free>;

}  // namespace

// One probe with its poll thread, which is the probe's serial queue: Avahi's
// callbacks and the probe's timers all run there.
class AvahiLocalNetworkPermissionClient::Session final : public ProbeQueue {
 public:
  explicit Session(ProbeCompletion completion) : probe_(*this, std::move(completion), [this] { stopBrowsing(); }) {}

  ~Session() override {
    // The thread ends first, so no callback runs while anything is freed; a
    // browser goes before the client that made it.
    if (poll_) avahi_threaded_poll_stop(poll_.get());
    browser_.reset();
    client_.reset();
    poll_.reset();
  }

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void start() {
    poll_.reset(avahi_threaded_poll_new());
    if (poll_) {
      // Set up before the thread runs, so the first callback finds everything in place.
      probe_.start();
      // Connecting makes blocking D-Bus calls: on the poll thread, never the caller's.
      after(std::chrono::nanoseconds::zero(), [this] { connect(); });
      if (avahi_threaded_poll_start(poll_.get()) == 0) return;
      poll_.reset();
    }
    over_ = true;
    probe_.handleBrowserState(LocalNetworkProbe::BrowserState::failed);
  }

  // Whether the poll thread has nothing more to do.
  bool isOver() const { return over_; }

  // On the poll thread, or before it starts.
  void after(std::chrono::nanoseconds delay, std::function<void()> work) override {
    Job& job = jobs_.emplace_back(Job{std::move(work)});
    timeval when{};
    avahi_elapse_time(&when, static_cast<unsigned>(std::chrono::ceil<std::chrono::milliseconds>(delay).count()), 0);
    const AvahiPoll* api = avahi_threaded_poll_get(poll_.get());
    // The poll frees its timeouts when it is freed.
    api->timeout_new(api, &when, &Session::runJob, &job);
  }

 private:
  struct Job {
    std::function<void()> work;
  };

  static void runJob(AvahiTimeout*, void* job) { static_cast<Job*>(job)->work(); }

  void connect() {
    // Avahi's poll thread is the probe's queue.
    nameThisThread("vemora-probe");
    int error = 0;
    // Without AVAHI_CLIENT_NO_FAIL: a missing daemon fails at once instead of
    // being waited for.
    client_.reset(avahi_client_new(avahi_threaded_poll_get(poll_.get()), AvahiClientFlags{}, &Session::onClientState,
                                   this, &error));
    if (!client_) probe_.handleBrowserState(LocalNetworkProbe::BrowserState::failed);
  }

  // Also called from inside avahi_client_new, before client_ is set.
  static void onClientState(AvahiClient* client, AvahiClientState state, void* self) {
    auto* session = static_cast<Session*>(self);
    if (state == AVAHI_CLIENT_S_RUNNING) {
      session->startBrowsing(client);
    } else if (state == AVAHI_CLIENT_FAILURE) {
      session->probe_.handleBrowserState(LocalNetworkProbe::BrowserState::failed);
    }
  }

  void startBrowsing(AvahiClient* client) {
    if (browser_ || probe_.didResume()) return;
    browser_.reset(avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, browsedType, browsedDomain,
                                             AvahiLookupFlags{}, &Session::onBrowserEvent, this));
    probe_.handleBrowserState(browser_ ? LocalNetworkProbe::BrowserState::ready
                                       : LocalNetworkProbe::BrowserState::failed);
  }

  // What is found does not matter; only a failure does.
  static void onBrowserEvent(AvahiServiceBrowser*, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event, const char*,
                             const char*, const char*, AvahiLookupResultFlags, void* self) {
    if (event == AVAHI_BROWSER_FAILURE) {
      static_cast<Session*>(self)->probe_.handleBrowserState(LocalNetworkProbe::BrowserState::failed);
    }
  }

  // The outcome is known. Avahi's objects may not be freed inside their own
  // callbacks, so that happens on the poll thread's next turn.
  void stopBrowsing() {
    if (poll_) after(std::chrono::nanoseconds::zero(), [this] { release(); });
  }

  void release() {
    browser_.reset();
    client_.reset();
    avahi_threaded_poll_quit(poll_.get());
    over_ = true;
  }

  LocalNetworkProbe probe_;
  std::list<Job> jobs_;  // stable addresses: each timeout points at its job
  PollOwner poll_;
  ClientOwner client_;
  BrowserOwner browser_;
  std::atomic<bool> over_{false};
};

AvahiLocalNetworkPermissionClient::AvahiLocalNetworkPermissionClient() = default;
AvahiLocalNetworkPermissionClient::~AvahiLocalNetworkPermissionClient() = default;

void AvahiLocalNetworkPermissionClient::requestProbe(ProbeCompletion completion) {
  std::erase_if(sessions_, [](const std::unique_ptr<Session>& session) { return session->isOver(); });
  auto& session = sessions_.emplace_back(std::make_unique<Session>(std::move(completion)));
  session->start();
}

void AvahiLocalNetworkPermissionClient::watchDiscoveryService(std::function<void()> started) {
  daemon_ = std::make_unique<AvahiDaemonWatch>(std::move(started));
}

std::optional<std::string> AvahiLocalNetworkPermissionClient::guidance() {
  return L10n::string(daemon_ && daemon_->isRunning() ? "permission_nearby_devices_avahi_refused_body"
                                                      : "permission_nearby_devices_avahi_missing_body");
}

}  // namespace vemora
