#pragma once

#include <memory>
#include <vector>

#include "HostMenuApp/Services/LocalNetworkPermissionClient.hpp"

namespace vemora {

// Local discovery through the Avahi daemon: each probe browses for the host's own
// service type on a poll thread of its own. No daemon, a refused connection or a
// failed browse means discovery does not work. Linux has no per-application
// setting for this, so openSettings() shows nothing: the permission screens tell
// the user to check that the discovery service runs. Used on the GUI thread.
class AvahiLocalNetworkPermissionClient final : public LocalNetworkPermissionClient {
 public:
  AvahiLocalNetworkPermissionClient();
  // Ends the probes still running; their completions are never called.
  ~AvahiLocalNetworkPermissionClient() override;

  AvahiLocalNetworkPermissionClient(const AvahiLocalNetworkPermissionClient&) = delete;
  AvahiLocalNetworkPermissionClient& operator=(const AvahiLocalNetworkPermissionClient&) = delete;

  void requestProbe(ProbeCompletion completion) override;
  void openSettings() override {}

 private:
  class Session;
  // A poll thread cannot end itself, so finished probes are let go here, at the
  // next probe or with the client.
  std::vector<std::unique_ptr<Session>> sessions_;
};

}  // namespace vemora
