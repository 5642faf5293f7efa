#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Base/Async/OneShot.hpp"
#include "MacHostCore/Protocol/VemoraV1.hpp"
#include "MacHostCore/Session/HostActiveClient.hpp"
#include "MacHostCore/Session/HostReportingConsent.hpp"
#include "MacHostCore/Session/UdpSession.hpp"
#include "MacHostCore/Transport/HostRuntimeChannel.hpp"

namespace vemora {

// The one place that knows which phone is the active client: its connection, its
// channel, its UDP session, whether it is owed a goodbye when pushed out, and the
// reporting consent it relayed. Every operation is atomic under one mutex that is
// never held while calling out, so any thread or task may call at any time.
class HostSessionCoordinator {
 public:
  // A client that has just been removed, so that the caller can say goodbye to it
  // and close its channel (the coordinator does neither).
  struct ClearedActiveClient {
    std::shared_ptr<HostRuntimeChannel> channel;
    bool isGoodbyeEligible = false;
  };

  struct Activation {
    std::string connectionID;
    std::optional<ClearedActiveClient> previousClient;
    // Set, on the thread that ends it, once this client is no longer the active
    // one: cleared, replaced, or dropped by a stop.
    OneShot<void> ended;
  };

  struct ClientStatus {
    std::optional<HostActiveClient> activeClient;
    int activeTcpConnectionCount = 0;
  };

  HostSessionCoordinator();
  ~HostSessionCoordinator();
  HostSessionCoordinator(const HostSessionCoordinator&) = delete;
  HostSessionCoordinator& operator=(const HostSessionCoordinator&) = delete;

  // Makes `client` the active client under a new random connection ID, with its
  // consent reset; the client it replaces, if any, is returned with its channel
  // still open. Throws only when the random source fails, before changing anything.
  Activation activate(HostActiveClient client, std::shared_ptr<HostRuntimeChannel> channel,
                      std::shared_ptr<UdpSession> udpSession);

  // Both act only when `connectionID` activated the current client, so a
  // connection that has already been replaced clears or marks nothing.
  bool clear(const std::string& connectionID);
  bool markGoodbyeEligible(const std::string& connectionID);

  // Clears whatever client is active (stop, forced disconnect) and returns it.
  std::optional<ClearedActiveClient> clearActiveClient();

  // Applies a consent received on `channel`; true when the effective usage or
  // diagnostics consent changed. Only the active channel counts, and only a
  // revision above the last one applied for this client.
  bool updateConsent(const Vemora_V1_TelemetryConsent& consent, const std::shared_ptr<HostRuntimeChannel>& channel);

  // The consent now, with a check that stays true until the consent changes or the
  // client is activated or cleared. The check holds the coordinator only weakly and
  // answers false once it is gone.
  HostReportingConsent reportingConsent() const;

  std::shared_ptr<HostRuntimeChannel> currentChannel() const;
  std::shared_ptr<UdpSession> currentUdpSession() const;
  ClientStatus currentClientStatus() const;

 private:
  struct State;
  // What a clear takes out, released by the caller after the mutex, so that no
  // channel or session destructor runs under it.
  struct Detached {
    std::shared_ptr<HostRuntimeChannel> channel;
    std::shared_ptr<UdpSession> udpSession;
    bool goodbyeEligible = false;
    std::optional<OneShot<void>> ended;
    // Tells the client's connection, outside the mutex: its hooks run at once.
    void announceEnd() const {
      if (ended) ended->set();
    }
  };

  Detached clearLocked();

  // Shared so that consent checks can hold it weakly and outlive the coordinator.
  std::shared_ptr<State> state_;
};

}  // namespace vemora
