#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "Base/Support/FileDescriptor.hpp"

namespace vemora {

// A folder of ours that cannot be used. A filesystem_error, so that the places
// that already take a failed folder in their stride go on doing so, with one line
// for the user as its description: "the state folder /x belongs to another user
// (uid 65534) and is not used".
class PrivateFolderError : public std::filesystem::filesystem_error {
 public:
  PrivateFolderError(std::string message, const std::filesystem::path& folder, std::error_code code)
      : filesystem_error(message, folder, code), message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// The folders that hold the host's secrets and trust (its state, its settings,
// its identity): this user's alone, wherever they lie. Whoever can write such a
// folder can plant a trusted phone or swap a file the host reads.
namespace PrivateFolder {

// Makes `folder` (mode 0700; parents the user already has are left as they are)
// or takes the one that is there, and returns it open. A folder of another user
// is refused, also for root, which could write it but must not trust it. Our own
// at another mode is set to 0700; one that stays writable by others, or that is
// shared on purpose (sticky, as /tmp is), is refused. A symbolic link at
// `folder` is followed only when it is ours: another user could point it
// elsewhere after our look. `role` names the folder in the error ("state
// folder"). Throws PrivateFolderError.
FileDescriptor make(const std::filesystem::path& folder, std::string_view role);

}  // namespace PrivateFolder

}  // namespace vemora
