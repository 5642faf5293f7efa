#include "Base/Async/Offload.hpp"

#include <sys/eventfd.h>

#include <cstdint>

#include "Base/HostError.hpp"

namespace vemora::detail {

std::optional<OffloadBell> OffloadBell::make() {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return std::nullopt;
  return OffloadBell(fd);
}

void OffloadBell::ring() const {
  // The counter cannot overflow from one ring, so the write cannot fail for want of room.
  std::uint64_t once = 1;
  [[maybe_unused]] auto written = ::write(fd_.get(), &once, sizeof once);
}

std::exception_ptr offloadDroppedUnrun() {
  return std::make_exception_ptr(HostError::operationFailed("The work was dropped before it could run."));
}

}  // namespace vemora::detail
