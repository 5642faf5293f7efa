/*
 * Sends the goodbye from its own spawned task, which sets a one-shot when the send ends, whether
 * it succeeded or failed, so this coroutine can stop waiting at the timeout while the send runs
 * on.
 */
#include "MacHostCore/Runtime/HostGoodbye.hpp"

#include <algorithm>

#include "Base/Async/OneShot.hpp"
#include "Base/Async/SpawnTask.hpp"

namespace vemora {

asio::awaitable<void> sendHostGoodbye(asio::any_io_executor executor, EnvelopeFactory envelopes,
                                      std::shared_ptr<HostRuntimeChannel> channel, Vemora_V1_HostGoodbyeReason reason,
                                      std::chrono::duration<double> timeout) {
  OneShot<void> done;
  Vemora_V1_Envelope goodbye = envelopes.hostGoodbye(reason);
  spawnTask(executor, [channel, goodbye, done](TaskHandle) -> asio::awaitable<void> {
    try {
      co_await channel->sendEnvelope(goodbye);
    } catch (...) {
    }
    done.set();
  });
  // A negative timeout is clamped to zero before the wait.
  auto bounded = std::max(timeout, std::chrono::duration<double>::zero());
  co_await done.waitFor(std::chrono::duration_cast<std::chrono::nanoseconds>(bounded));
}

}  // namespace vemora
