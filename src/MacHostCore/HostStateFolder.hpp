#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "Base/Support/FileDescriptor.hpp"
#include "Base/Support/PrivateFolder.hpp"

namespace vemora {

// The host's state folder: the phones it trusts, and its key in the identity
// folder inside. Whichever look meets one of these files first (the launch's
// look through the folder, or the read), a refusal of it gives its safe fix:
// whoever could write the phones' file could have added a phone, and whoever
// could read or write the key may hold it.
namespace HostStateFolder {

inline constexpr std::string_view identityFolderName = "identity";

inline constexpr PrivateFile::Kind trustedDevices{
    "trusted-devices.json", PrivateFile::Exposure::readable,
    "Another user could have added a phone to it: remove it and pair the phones again"};

inline constexpr PrivateFile::Kind hostKey{
    "host-private-key.p256.x963", PrivateFile::Exposure::secret,
    "Make it 0600 if no one else could have read it, or remove it to make a new key and pair the phones again"};

inline constexpr PrivateFile::Kind files[] = {trustedDevices, hostKey};

// The state folder (or the identity folder in it) as PrivateFolder::make takes
// it, its files held to their kinds; `role` names it in a refusal.
inline FileDescriptor make(const std::filesystem::path& folder, std::string_view role = "state folder") {
  return PrivateFolder::make(folder, role, files);
}

}  // namespace HostStateFolder

}  // namespace vemora
