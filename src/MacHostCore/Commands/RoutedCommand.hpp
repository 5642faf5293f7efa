#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>

#include "MacHostCore/Protocol/EnvelopeFactory.hpp"
#include "MacHostCore/Protocol/VemoraV1.hpp"
#include "MacHostCore/Transport/HostRuntimeChannel.hpp"

namespace vemora {

// One command on its way through the router: its envelope, the channel every
// answer goes to, and whether its work on the host is done. Used by one task at
// a time, the one handling the command.
class RoutedCommand {
 public:
  RoutedCommand(Vemora_V1_Envelope envelope, std::shared_ptr<HostRuntimeChannel> channel,
                const EnvelopeFactory& envelopes)
      : envelope_(std::move(envelope)), channel_(std::move(channel)), envelopes_(envelopes) {}

  const Vemora_V1_Envelope& envelope() const { return envelope_; }
  std::uint64_t requestID() const { return envelope_.request_id(); }
  const std::shared_ptr<HostRuntimeChannel>& channel() const { return channel_; }
  const EnvelopeFactory& envelopes() const { return envelopes_; }

  // Whether only the answer was left when the command failed. A report records
  // what happened on the host, so an answer that cannot be delivered does not
  // turn a performed operation into a failure.
  bool isPerformed() const { return performed_; }

  // After the operation: sends the acknowledgement if flag bit 0 asks for one.
  asio::awaitable<void> acknowledge();
  // After the operation: sends its data reply, whatever the flags say.
  asio::awaitable<void> reply(Vemora_V1_Envelope answer);

 private:
  Vemora_V1_Envelope envelope_;
  std::shared_ptr<HostRuntimeChannel> channel_;
  const EnvelopeFactory& envelopes_;
  bool performed_ = false;
};

}  // namespace vemora
