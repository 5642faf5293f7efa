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
// whoever could write the phones' file could have added a phone, whoever could
// write the key could have put their own in, and whoever could read the key may
// hold it. What others could write is removed, never merely tightened: a
// descriptor they opened while they could outlives any chmod, and both files are
// read again at every launch.
namespace HostStateFolder {

inline constexpr std::string_view identityFolderName = "identity";

inline constexpr PrivateFile::Kind trustedDevices{
    .name = "trusted-devices.json",
    .exposure = PrivateFile::Exposure::readable,
    .writtenAdvice = "Another user could have added a phone to it: remove it and pair the phones again",
};

inline constexpr PrivateFile::Kind hostKey{
    .name = "host-private-key.p256.x963",
    .exposure = PrivateFile::Exposure::secret,
    .writtenAdvice =
        "Another user could have put a key of their own in it, and a chmod does not shut out one who "
        "kept it open: remove it to make a new key and pair the phones again",
    .readAdvice =
        "Make it 0600 if no one else could have read it, or remove it to make a new key and pair the phones again",
    .secondNameAdvice =
        "Remove its other name if you made it, or remove it to make a new key and pair the phones again",
    .holds = "the host's key",
};

inline constexpr PrivateFile::Kind files[] = {trustedDevices, hostKey};

// The state folder (or the identity folder in it) as PrivateFolder::make takes
// it, its files held to their kinds; `role` names it in a refusal.
inline FileDescriptor make(const std::filesystem::path& folder, std::string_view role = "state folder") {
  return PrivateFolder::make(folder, role, files);
}

// Every problem make() would refuse the state folder for, added to `found`.
inline void check(const std::filesystem::path& folder, FileProblems& found) {
  PrivateFolder::check(folder, "state folder", files, found);
}

}  // namespace HostStateFolder

}  // namespace vemora
