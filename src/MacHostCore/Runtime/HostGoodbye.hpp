#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>

#include "MacHostCore/Protocol/EnvelopeFactory.hpp"
#include "MacHostCore/Protocol/VemoraV1.hpp"
#include "MacHostCore/Transport/HostRuntimeChannel.hpp"

namespace vemora {

// Tells a phone why the host lets it go, waiting at most `timeout` for the send
// (a negative timeout counts as 0). The send is never cut off mid-frame: it runs
// on to its own end on `executor` after the wait has given up on it. A failed
// send ends the wait like a finished one.
asio::awaitable<void> sendHostGoodbye(asio::any_io_executor executor, EnvelopeFactory envelopes,
                                      std::shared_ptr<HostRuntimeChannel> channel, Vemora_V1_HostGoodbyeReason reason,
                                      std::chrono::duration<double> timeout);

}  // namespace vemora
