#include "MacHostCore/Discovery/linux/AvahiMdnsPublisher.hpp"

#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/timeval.h>

#include "Base/Async/PlatformThread.hpp"
#include "Base/Support/ConsoleLines.hpp"
#include "Base/Support/LineSafeText.hpp"
#include "Base/Support/Utf8Prefix.hpp"
#include "MacHostCore/Discovery/TxtRecord.hpp"

namespace vemora {

namespace {

// Text and lists that Avahi allocates, freed with its own functions.
using AvahiText = UniqueHandle<char, avahi_free>;
using AvahiStringListOwner = UniqueHandle<AvahiStringList, avahi_string_list_free>;

// Avahi names types and domains without the trailing dot.
std::string withoutTrailingDot(std::string text) {
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

struct PollLock {
  explicit PollLock(AvahiThreadedPoll* poll) : poll_(poll) {
    if (poll_ != nullptr) avahi_threaded_poll_lock(poll_);
  }
  ~PollLock() {
    if (poll_ != nullptr) avahi_threaded_poll_unlock(poll_);
  }
  PollLock(const PollLock&) = delete;
  PollLock& operator=(const PollLock&) = delete;
  AvahiThreadedPoll* poll_;
};

}  // namespace

std::string dnsSdServiceName(const std::string& name) {
  constexpr std::size_t maxLabel = 63;
  if (name.empty()) return "Mac";
  return std::string(utf8Prefix(name, maxLabel));
}

AvahiMdnsPublisher::AvahiMdnsPublisher(std::string domain, std::string type, std::string name, std::int32_t port)
    : domain_(withoutTrailingDot(std::move(domain))),
      type_(withoutTrailingDot(std::move(type))),
      name_(dnsSdServiceName(name)),
      port_(static_cast<std::uint16_t>(port)) {}

AvahiMdnsPublisher::~AvahiMdnsPublisher() { stop(); }

MdnsServiceFactory systemMdnsServiceFactory() {
  return [](std::string domain, std::string type, std::string name, std::int32_t port) {
    return std::make_shared<AvahiMdnsPublisher>(std::move(domain), std::move(type), std::move(name), port);
  };
}

bool AvahiMdnsPublisher::setTXTRecord(std::optional<Bytes> record) {
  std::vector<std::string> strings;
  if (record) {
    auto split = splitTXTRecord(*record);
    if (!split) return false;
    strings = std::move(*split);
  }
  PollLock lock(poll_.get());
  txt_ = std::move(strings);
  return true;
}

void AvahiMdnsPublisher::publish() {
  if (poll_) return;
  poll_.reset(avahi_threaded_poll_new());
  if (!poll_) {
    printLine(LogCategory::discovery, LogSeverity::error, ConsoleStream::error,
              "mdns.publish.failed: cannot create the Avahi poll thread");
    return;
  }
  // Connecting makes blocking D-Bus calls: they run on the poll thread, never on
  // the caller's. Set up before the thread runs, so that connecting is its first turn.
  scheduleConnect();
  if (avahi_threaded_poll_start(poll_.get()) < 0) {
    printLine(LogCategory::discovery, LogSeverity::error, ConsoleStream::error,
              "mdns.publish.failed: cannot start the Avahi poll thread");
    poll_.reset();
  }
}

void AvahiMdnsPublisher::stop() {
  if (!poll_) return;
  // Stopping the thread first means no callback runs while the client is freed;
  // freeing the client withdraws the service.
  avahi_threaded_poll_stop(poll_.get());
  group_ = nullptr;
  client_.reset();
  poll_.reset();
}

std::string AvahiMdnsPublisher::currentName() {
  PollLock lock(poll_.get());
  return name_;
}

void AvahiMdnsPublisher::connect() {
  int error = 0;
  // NO_FAIL: keep waiting for a daemon that is not (yet) running instead of failing.
  client_.reset(avahi_client_new(avahi_threaded_poll_get(poll_.get()), AVAHI_CLIENT_NO_FAIL,
                                 &AvahiMdnsPublisher::onClientState, this, &error));
  if (!client_) report("cannot connect to the Avahi daemon", error);
}

void AvahiMdnsPublisher::onClientState(AvahiClient* client, AvahiClientState state, void* self) {
  auto* publisher = static_cast<AvahiMdnsPublisher*>(self);
  switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
      publisher->registerService(client);
      break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
      // The host name is being (re)established; re-register once it is running.
      if (publisher->group_ != nullptr) avahi_entry_group_reset(publisher->group_);
      break;
    case AVAHI_CLIENT_FAILURE:
      if (avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED) {
        // The daemon went away: start over and wait for it to come back. The client
        // cannot be freed inside its own callback, so that happens on the next turn.
        publisher->scheduleConnect();
      } else {
        publisher->report("Avahi client failed", avahi_client_errno(client));
      }
      break;
    case AVAHI_CLIENT_CONNECTING:
      break;
  }
}

void AvahiMdnsPublisher::scheduleConnect() {
  const AvahiPoll* api = avahi_threaded_poll_get(poll_.get());
  timeval now{};
  api->timeout_new(api, avahi_elapse_time(&now, 0, 0), &AvahiMdnsPublisher::reconnect, this);
}

void AvahiMdnsPublisher::reconnect(AvahiTimeout* timeout, void* self) {
  // Avahi's thread starts under the name of the thread that started it (the
  // core's) and offers no hook there: it takes its own name at its first turn.
  nameThisThread("vemora-mdns");
  auto* publisher = static_cast<AvahiMdnsPublisher*>(self);
  avahi_threaded_poll_get(publisher->poll_.get())->timeout_free(timeout);
  publisher->group_ = nullptr;
  publisher->client_.reset();
  publisher->connect();
}

void AvahiMdnsPublisher::onGroupState(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self) {
  auto* publisher = static_cast<AvahiMdnsPublisher*>(self);
  if (state == AVAHI_ENTRY_GROUP_COLLISION) {
    publisher->renameAfterCollision();
    publisher->registerService(avahi_entry_group_get_client(group));
  } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
    publisher->report("service registration failed", avahi_client_errno(avahi_entry_group_get_client(group)));
  }
}

void AvahiMdnsPublisher::renameAfterCollision() {
  AvahiText alternative(avahi_alternative_service_name(name_.c_str()));
  name_ = alternative.get();
  printLine(LogCategory::discovery, LogSeverity::info, ConsoleStream::error,
            "mdns.publish.renamed: name in use, publishing as \"" + lineSafe(name_) + "\"");
}

void AvahiMdnsPublisher::registerService(AvahiClient* client) {
  if (group_ == nullptr) {
    group_ = avahi_entry_group_new(client, &AvahiMdnsPublisher::onGroupState, this);
    if (group_ == nullptr) {
      report("cannot create an entry group", avahi_client_errno(client));
      return;
    }
  }
  avahi_entry_group_reset(group_);

  AvahiStringListOwner txt;
  for (const std::string& entry : txt_) {
    // Each entry goes in front of the list it is handed, which becomes its tail.
    txt.reset(avahi_string_list_add_arbitrary(txt.release(), reinterpret_cast<const std::uint8_t*>(entry.data()),
                                              entry.size()));
  }
  for (;;) {
    int result = avahi_entry_group_add_service_strlst(
        group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags{}, name_.c_str(), type_.c_str(),
        domain_.empty() ? nullptr : domain_.c_str(), nullptr, port_, txt.get());
    if (result == AVAHI_ERR_COLLISION) {
      renameAfterCollision();
      continue;
    }
    if (result < 0) {
      report("cannot add the service", result);
    } else if (int committed = avahi_entry_group_commit(group_); committed < 0) {
      report("cannot commit the service", committed);
    }
    break;
  }
}

void AvahiMdnsPublisher::report(const std::string& what, int error) {
  printLine(LogCategory::discovery, LogSeverity::error, ConsoleStream::error,
            "mdns.publish.failed: " + what + ": " + avahi_strerror(error));
}

}  // namespace vemora
