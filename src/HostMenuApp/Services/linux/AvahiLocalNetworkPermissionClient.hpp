#pragma once

#include <memory>
#include <vector>

#include "HostMenuApp/Services/LocalNetworkPermissionClient.hpp"
#include "HostMenuApp/Services/linux/AvahiDaemonWatch.hpp"

namespace vemora {

// Local discovery through the Avahi daemon: each probe browses for the host's own
// service type on a poll thread of its own. No daemon, a refused connection or a
// failed browse means discovery does not work.
//
// Linux has no per-application grant for the local network: the host's TCP and
// UDP listeners need none, so only the host's discovery depends on the daemon.
// There is no settings pane either, so openSettings() shows nothing and the
// guidance says what is missing: the daemon, or its consent to browse. Used on
// the GUI thread.
class AvahiLocalNetworkPermissionClient final : public LocalNetworkPermissionClient {
 public:
  AvahiLocalNetworkPermissionClient();
  // Ends the probes still running; their completions are never called.
  ~AvahiLocalNetworkPermissionClient() override;

  AvahiLocalNetworkPermissionClient(const AvahiLocalNetworkPermissionClient&) = delete;
  AvahiLocalNetworkPermissionClient& operator=(const AvahiLocalNetworkPermissionClient&) = delete;

  void requestProbe(ProbeCompletion completion) override;
  void openSettings() override {}
  bool guardsDiscoveryOnly() const override { return true; }
  // The daemon taking its name on the system bus.
  void watchDiscoveryService(std::function<void()> started) override;
  std::optional<std::string> guidance() override;

 private:
  class Session;
  // A poll thread cannot end itself, so finished probes are let go here, at the
  // next probe or with the client.
  std::vector<std::unique_ptr<Session>> sessions_;
  std::unique_ptr<AvahiDaemonWatch> daemon_;
};

}  // namespace vemora
