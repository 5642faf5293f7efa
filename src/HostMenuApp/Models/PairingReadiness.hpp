#pragma once

#include <string>

namespace vemora {

// Whether a pairing code may be shown now.
struct PairingReadiness {
  enum class State {
    ready,
    // A permission is still being determined.
    checking,
    // A permission is missing; `message` says which.
    blocked,
  };

  State state = State::ready;
  std::string message;

  static PairingReadiness ready() { return {State::ready, {}}; }
  static PairingReadiness checking() { return {State::checking, {}}; }
  static PairingReadiness blocked(std::string message) { return {State::blocked, std::move(message)}; }

  friend bool operator==(const PairingReadiness&, const PairingReadiness&) = default;
};

}  // namespace vemora
