#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Base/Async/Strand.hpp"
#include "Base/Bytes.hpp"
#include "Base/Support/WallClock.hpp"
#include "MacHostCore/Identity/HostIdentity.hpp"
#include "MacHostCore/Pairing/ActivePairingWindow.hpp"
#include "MacHostCore/Pairing/HostSessionGrant.hpp"
#include "MacHostCore/Pairing/HostTrustedDevice.hpp"
#include "MacHostCore/Pairing/PersistedState.hpp"

namespace vemora {

// The trusted phones of one state directory, kept in "trusted-devices.json" with
// the hash of each one's current session token (and of the one before it, until
// the phone has used the current one), and the pairing window through which new
// phones join.
//
// An actor: every operation runs on the store's own strand, one at a time and
// without a suspension point inside, so two connections presenting the same
// token can never both succeed. Callers resume on their own executor and must
// keep the store alive until their call returns.
class PairingStore {
 public:
  static constexpr std::uint32_t sessionTTLSeconds = 7'776'000;  // 90 days
  // What is kept of each string a phone gives when pairing (name, platform,
  // version): plenty for any of them, and small enough that the file of even
  // a few hundred devices stays well below what loading accepts.
  static constexpr std::size_t maxClientStringBytes = 256;

  // Makes the state directory private (PrivateFolder: created when missing,
  // tightened to 0700 when it is ours, refused when it is another user's or
  // lies where another user could swap it) and loads the device file when it
  // exists; writes and removes nothing (the temporary copies an interrupted save
  // left behind go at the next save), so that a launch refused for what it
  // reads has changed nothing. Throws when the directory cannot be used or the file cannot be
  // read, breaks the rule of our files (PrivateFile: ours or root's, one name,
  // not writable by group or others), is not a regular file, or is not
  // exactly as this store writes it.
  PairingStore(asio::any_io_executor executor, std::filesystem::path stateDirectory,
               WallClock clock = std::chrono::system_clock::now);

  PairingStore(const PairingStore&) = delete;
  PairingStore& operator=(const PairingStore&) = delete;

  // Replaces any open window with a new one-time token valid for `duration`.
  // Throws HostError::invalidConfiguration for a duration that is not
  // finite or beyond ten years, and passes on random-source errors (the previous
  // window then stays as it was).
  asio::awaitable<ActivePairingWindow> openPairingWindow(HostIdentity identity, std::string hostName,
                                                         std::string hostAddress, std::uint16_t hostPort,
                                                         std::chrono::duration<double> duration);

  asio::awaitable<void> cancelPairingWindow();

  // Closes the window and records the phone as a new trusted device, its
  // strings cut to maxClientStringBytes where a character begins. Refusals are
  // HostError::authenticationFailed. When the device file cannot be saved (also
  // when it would grow beyond what loading accepts) the error is passed on, no
  // device is added and the window stays open, its token still usable.
  asio::awaitable<HostSessionGrant> acceptPairingToken(Bytes token, std::string clientDeviceName,
                                                       std::string clientPlatform, std::string clientVersion);

  // Exchanges a device's session token for a new one. Accepted are the current
  // token and, until the current one has been presented, the one before it: a
  // phone whose answer was lost resumes with the token it holds. Refusals are
  // HostError::authenticationFailed; an expired device is removed. When the
  // device file cannot be saved the error is passed on and the device keeps its
  // tokens.
  asio::awaitable<HostSessionGrant> resumeSession(Bytes sessionToken);

  // Most recently seen first; equal times by device name, case-insensitively in
  // the user's locale. Expired devices are included.
  asio::awaitable<std::vector<HostTrustedDevice>> listTrustedDevices();
  // Changes with every change of the trusted devices, and differs between stores:
  // while it stays the same, listTrustedDevices() answers as it did. From any
  // thread, without a turn on the strand.
  std::uint64_t trustedDevicesVersion() const { return devicesVersion_.load(); }

  // Removes the device stored under exactly `id` (an unknown id is no error) and
  // saves. A failed save is passed on; the device stays removed in memory.
  asio::awaitable<void> removeTrustedDevice(std::string id);

  asio::awaitable<void> removeAllTrustedDevices();

 private:
  // Runs the synchronous `body` on the strand and hands its result or exception
  // back to the caller's executor.
  template <typename Body>
  auto onStrand(Body body) -> asio::awaitable<std::invoke_result_t<Body&>>;

  ActivePairingWindow openPairingWindowOnStrand(const HostIdentity& identity, const std::string& hostName,
                                                const std::string& hostAddress, std::uint16_t hostPort,
                                                std::chrono::duration<double> duration);
  HostSessionGrant acceptPairingTokenOnStrand(const Bytes& token, const std::string& clientDeviceName,
                                              const std::string& clientPlatform, const std::string& clientVersion);
  HostSessionGrant resumeSessionOnStrand(const Bytes& sessionToken);
  std::vector<HostTrustedDevice> listTrustedDevicesOnStrand() const;
  void closeWindow();
  // After every change of the devices held in memory.
  void devicesChanged();
  // Writes `state` to the device file; the caller decides what memory holds.
  // Refuses a state too large for the file to be loaded again.
  void save(const PersistedState& state) const;

  Strand strand_;
  std::filesystem::path stateFile_;
  WallClock clock_;
  // Only the token's hash is held; the token itself lives in the pairing URL.
  std::optional<Bytes> activeTokenHash_;
  std::optional<std::chrono::system_clock::time_point> activeExpiresAt_;
  PersistedState state_;
  std::atomic<std::uint64_t> devicesVersion_;
};

}  // namespace vemora
