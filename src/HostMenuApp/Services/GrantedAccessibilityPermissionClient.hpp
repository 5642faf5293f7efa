#pragma once

#include "HostMenuApp/Services/AccessibilityPermissionClient.hpp"

namespace vemora {

// Always trusted, without a prompt: for automated interface runs.
class GrantedAccessibilityPermissionClient final : public AccessibilityPermissionClient {
 public:
  bool isTrusted() override { return true; }
  bool requestPrompt() override { return true; }
  std::optional<std::string> guidance() override { return std::nullopt; }
};

}  // namespace vemora
