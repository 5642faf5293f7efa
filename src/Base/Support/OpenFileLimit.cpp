#include "Base/Support/OpenFileLimit.hpp"

#include <sys/resource.h>

#include <filesystem>
#include <iterator>

namespace vemora {

std::uint64_t raiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // A hard limit the kernel refuses as a soft one (above its own ceiling) leaves
    // the soft one where it was.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur;
}

std::uint64_t openDescriptorCount() {
  std::error_code error;
  std::filesystem::directory_iterator entries("/proc/self/fd", error);
  if (error) return 0;
  // Less the one the listing itself holds open.
  const auto count = static_cast<std::uint64_t>(std::distance(entries, std::filesystem::directory_iterator()));
  return count > 0 ? count - 1 : 0;
}

}  // namespace vemora
