#pragma once

#include "HostMenuApp/Services/LocalNetworkPermissionClient.hpp"

namespace vemora {

// Discovery always works, at once: for automated interface runs.
class GrantedLocalNetworkPermissionClient final : public LocalNetworkPermissionClient {
 public:
  void requestProbe(ProbeCompletion completion) override { completion(true); }
  void openSettings() override {}
  bool guardsDiscoveryOnly() const override { return false; }
  void watchDiscoveryService(std::function<void()>) override {}
  std::optional<std::string> guidance() override { return std::nullopt; }
};

}  // namespace vemora
