#pragma once

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/thread-watch.h>

#include <string>
#include <vector>

#include "Base/Support/UniqueHandle.hpp"
#include "MacHostCore/Discovery/MdnsServicePublishing.hpp"

namespace vemora {

// Publishes one DNS-SD service through the Avahi daemon. Avahi's callbacks run on
// the publisher's own poll thread, `vemora-mdns`; the poll thread's lock guards
// everything here.
// Unlike some platforms, Avahi does not rename a service whose name is taken, so a
// collision is answered with Avahi's alternative name ("Name #2") and the service
// is published again rather than silently disappearing.
class AvahiMdnsPublisher : public MdnsServicePublishing {
 public:
  AvahiMdnsPublisher(std::string domain, std::string type, std::string name, std::int32_t port);
  ~AvahiMdnsPublisher() override;

  AvahiMdnsPublisher(const AvahiMdnsPublisher&) = delete;
  AvahiMdnsPublisher& operator=(const AvahiMdnsPublisher&) = delete;

  bool setTXTRecord(std::optional<Bytes> record) override;
  void publish() override;
  void stop() override;

  // The name the service is published under now (it changes after a collision).
  std::string currentName();

 private:
  static void onClientState(AvahiClient* client, AvahiClientState state, void* self);
  static void onGroupState(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self);
  static void reconnect(AvahiTimeout* timeout, void* self);

  // All of these run with the poll lock held, on the poll thread, or before it runs.
  // (Re)connects on the poll thread's next turn.
  void scheduleConnect();
  void connect();
  void registerService(AvahiClient* client);
  void renameAfterCollision();
  void report(const std::string& what, int error);

  std::string domain_;
  std::string type_;
  std::string name_;
  std::uint16_t port_;
  std::vector<std::string> txt_;

  UniqueHandle<AvahiThreadedPoll, avahi_threaded_poll_free> poll_;
  UniqueHandle<AvahiClient, avahi_client_free> client_;
  AvahiEntryGroup* group_ = nullptr;  // owned by client_
};

// A DNS-SD instance name is one label of at most 63 bytes; longer names are cut at a
// UTF-8 character boundary, and an empty name becomes "Mac".
std::string dnsSdServiceName(const std::string& name);

}  // namespace vemora
