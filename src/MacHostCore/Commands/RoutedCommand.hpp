#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>

#include "Base/Async/TaskHandle.hpp"
#include "MacHostCore/Protocol/EnvelopeFactory.hpp"
#include "MacHostCore/Protocol/VemoraV1.hpp"
#include "MacHostCore/Transport/HostRuntimeChannel.hpp"

namespace vemora {

// One command on its way through the router: its envelope, the channel every
// answer goes to, the task handling it, and whether its work on the host is
// done. Used by one task at a time, the one handling the command.
class RoutedCommand {
 public:
  RoutedCommand(Vemora_V1_Envelope envelope, std::shared_ptr<HostRuntimeChannel> channel,
                const EnvelopeFactory& envelopes, TaskHandle task)
      : envelope_(std::move(envelope)), channel_(std::move(channel)), envelopes_(envelopes), task_(std::move(task)) {}

  const Vemora_V1_Envelope& envelope() const { return envelope_; }
  std::uint64_t requestID() const { return envelope_.request_id(); }
  const std::shared_ptr<HostRuntimeChannel>& channel() const { return channel_; }
  const EnvelopeFactory& envelopes() const { return envelopes_; }
  // Cancelled once the phone that sent the command has gone or the host stops.
  // Only the services whose work can take long (a delay, typing) watch it: what
  // they do is cut short there, and nothing else of the command is.
  const TaskHandle& task() const { return task_; }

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
  TaskHandle task_;
  bool performed_ = false;
};

}  // namespace vemora
