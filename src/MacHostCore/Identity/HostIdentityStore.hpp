#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>

#include "Base/Bytes.hpp"
#include "Base/RandomBytes.hpp"
#include "Base/Support/WallClock.hpp"
#include "MacHostCore/Identity/HostIdentity.hpp"

namespace vemora {

class P256PrivateKey;

// Keeps the host's long-lived P-256 key in the state directory and derives the
// identity from it. Holds no mutable state: every load reads the key file again
// and builds a new certificate (new serial, validity anchored at that moment).
class HostIdentityStore {
 public:
  // Computes the paths only; nothing on disk is touched until loadOrCreate().
  // The clock anchors the certificate's validity, the source draws its serial.
  explicit HostIdentityStore(std::filesystem::path stateDirectory, WallClock clock = std::chrono::system_clock::now,
                             RandomByteSource& serialSource = RandomByteSource::shared());

  const std::filesystem::path& stateDirectory() const { return stateDirectory_; }
  const std::filesystem::path& identityDirectory() const { return identityDirectory_; }
  const std::filesystem::path& privateKeyFile() const { return privateKeyFile_; }

  // Reads the key file, or creates the key when there is none. The state and
  // identity folders are made private first (PrivateFolder), and one that cannot
  // be throws PrivateFolderError. The key is a secret of ours (PrivateFile): a
  // key file that another user could have read or written, or that has more
  // than one name, throws PrivateFileError saying what to do, and one that
  // does not hold a valid key throws identityUnavailable; either is left as it
  // is, never replaced. File-system failures pass through unchanged.
  HostIdentity loadOrCreate() const;

  // The DER SubjectPublicKeyInfo of a P-256 key: the fixed 26-byte prefix, then
  // `rawKey` (the 65-byte uncompressed point) as given.
  static Bytes p256SubjectPublicKeyInfo(std::span<const std::uint8_t> rawKey);

 private:
  // The key in the open identity folder `identityFolder`.
  std::optional<P256PrivateKey> loadFilePrivateKey(int identityFolder) const;
  // False when another loader created the key file first.
  bool saveFilePrivateKey(const P256PrivateKey& privateKey) const;
  HostIdentity makeIdentity(const P256PrivateKey& privateKey, bool wasGenerated) const;
  Bytes makeSelfSignedCertificate(const P256PrivateKey& privateKey, std::span<const std::uint8_t> subjectPublicKeyInfo,
                                  std::string_view commonName) const;

  std::filesystem::path stateDirectory_;
  std::filesystem::path identityDirectory_;
  std::filesystem::path privateKeyFile_;
  WallClock clock_;
  RandomByteSource* serialSource_;
};

}  // namespace vemora
