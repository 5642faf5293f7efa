/*
 * Starts a coroutine that never sees its handle, and finishes that handle when the coroutine ends.
 */
#include "Base/Async/SpawnTask.hpp"

namespace vemora {

TaskHandle spawnTask(asio::any_io_executor executor, asio::awaitable<void> body) {
  TaskHandle handle;
  asio::co_spawn(std::move(executor), std::move(body),
                 [handle](std::exception_ptr error) { detail::finishTask(handle, error); });
  return handle;
}

}  // namespace vemora
