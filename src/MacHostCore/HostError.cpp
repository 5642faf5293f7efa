#include "MacHostCore/HostError.hpp"

namespace vemora {

std::string errorDescription(const std::exception& error) { return error.what(); }

std::string errorDescription(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error.";
  }
}

}  // namespace vemora
