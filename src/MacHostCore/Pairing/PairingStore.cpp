#include "MacHostCore/Pairing/PairingStore.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <string_view>

#include "Base/HostError.hpp"
#include "Base/RandomBytes.hpp"
#include "Base/RandomUUID.hpp"
#include "Base/Support/LineSafeText.hpp"
#include "Base/Support/PrivateFile.hpp"
#include "Base/Support/Utf8Prefix.hpp"
#include "MacHostCore/Crypto/DataUtilities.hpp"
#include "MacHostCore/Crypto/SHA256.hpp"
#include "MacHostCore/HostStateFolder.hpp"
#include "MacHostCore/Pairing/Base64.hpp"
#include "MacHostCore/Pairing/QrPairingPayload.hpp"

namespace vemora {

namespace {

using std::chrono::system_clock;

constexpr std::int64_t kTokenByteCount = 32;
constexpr std::uint64_t kSessionTTLMilliseconds = std::uint64_t{PairingStore::sessionTTLSeconds} * 1000;
// Keeps now + duration far inside what a time point can hold.
constexpr double kLongestWindowSeconds = 10 * 366 * 86'400.0;
// The file holds a handful of devices, some 350 bytes each; this store never
// writes a larger one, so a larger one is not its own.
constexpr std::size_t kLargestStateFile = 1024 * 1024;

std::uint64_t unixMilliseconds(system_clock::time_point time) {
  auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  return static_cast<std::uint64_t>(std::max<std::int64_t>(milliseconds, 0));
}

// Stored times beyond what a time point can hold (past the year 2262) read as
// the latest time point rather than overflowing.
system_clock::time_point dateFromUnixMilliseconds(std::uint64_t milliseconds) {
  constexpr auto latest = std::chrono::duration_cast<std::chrono::milliseconds>(system_clock::duration::max()).count();
  if (milliseconds > static_cast<std::uint64_t>(latest)) return system_clock::time_point::max();
  return system_clock::time_point(std::chrono::milliseconds(static_cast<std::int64_t>(milliseconds)));
}

std::span<const std::uint8_t> textBytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string tokenHashHex(const Bytes& token) { return hexString(sha256(token)); }

// The versions of every store's devices come from one count, so that no two
// stores, nor two states of one, share a version.
std::uint64_t nextDevicesVersion() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

std::string clientString(const std::string& text) {
  return std::string(utf8Prefix(text, PairingStore::maxClientStringBytes));
}

HostTrustedDevice deviceView(const std::string& id, const TrustedDevice& record) {
  return HostTrustedDevice{
      .id = id,
      .clientDeviceName = record.clientDeviceName,
      .clientPlatform = record.clientPlatform,
      .clientVersion = record.clientVersion,
      .createdAt = dateFromUnixMilliseconds(record.createdAtUnixMs),
      .lastSeenAt = dateFromUnixMilliseconds(record.lastSeenAtUnixMs),
      .expiresAt = dateFromUnixMilliseconds(record.expiresAtUnixMs),
  };
}

// The user's locale, except that the C/POSIX locale (ICU's en_US_POSIX) orders
// by code point, case first, so the root order stands in for it.
icu::Locale listingLocale() {
  icu::Locale locale = icu::Locale::getDefault();
  return std::string_view(locale.getVariant()) == "POSIX" ? icu::Locale::getRoot() : locale;
}

void sortForListing(std::vector<HostTrustedDevice>& devices) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(listingLocale(), status));
  if (U_FAILURE(status)) throw HostError::operationFailed("Could not prepare the order of the device list.");
  // Secondary strength tells accents apart but not case.
  collator->setStrength(icu::Collator::SECONDARY);
  auto before = [&collator](const HostTrustedDevice& a, const HostTrustedDevice& b) {
    if (a.lastSeenAt != b.lastSeenAt) return a.lastSeenAt > b.lastSeenAt;
    UErrorCode compareStatus = U_ZERO_ERROR;
    return collator->compareUTF8(a.clientDeviceName, b.clientDeviceName, compareStatus) == UCOL_LESS;
  };
  std::stable_sort(devices.begin(), devices.end(), before);
}

HostError refusal(const char* message) { return HostError::authenticationFailed(message); }

}  // namespace

PairingStore::PairingStore(asio::any_io_executor executor, std::filesystem::path stateDirectory, WallClock clock)
    : strand_(asio::make_strand(std::move(executor))),
      stateFile_(stateDirectory / HostStateFolder::trustedDevices.name),
      clock_(std::move(clock)),
      devicesVersion_(nextDevicesVersion()) {
  // Only read: a launch may still be refused for what it holds.
  const FileDescriptor folder = HostStateFolder::make(stateDirectory);
  // One byte beyond the limit, so that a longer file is told apart.
  std::optional<Bytes> stored =
      PrivateFile::read(folder.get(), stateFile_, kLargestStateFile + 1, HostStateFolder::trustedDevices);
  if (!stored) return;
  if (stored->size() > kLargestStateFile) {
    throw PersistedState::invalidFile(stateFile_, "it is larger than " + std::to_string(kLargestStateFile) + " bytes.");
  }
  state_ = PersistedState::decode(std::string_view(reinterpret_cast<const char*>(stored->data()), stored->size()),
                                  stateFile_);
}

template <typename Body>
auto PairingStore::onStrand(Body body) -> asio::awaitable<std::invoke_result_t<Body&>> {
  using Result = std::invoke_result_t<Body&>;
  auto step = [body = std::move(body)]() mutable -> asio::awaitable<Result> { co_return body(); };
  co_return co_await runOnStrand(strand_, std::move(step));
}

asio::awaitable<ActivePairingWindow> PairingStore::openPairingWindow(HostIdentity identity, std::string hostName,
                                                                     std::string hostAddress, std::uint16_t hostPort,
                                                                     std::chrono::duration<double> duration) {
  auto body = [this, identity = std::move(identity), hostName = std::move(hostName),
               hostAddress = std::move(hostAddress), hostPort,
               duration] { return openPairingWindowOnStrand(identity, hostName, hostAddress, hostPort, duration); };
  co_return co_await onStrand(std::move(body));
}

asio::awaitable<void> PairingStore::cancelPairingWindow() {
  auto body = [this] { closeWindow(); };
  co_await onStrand(std::move(body));
}

asio::awaitable<HostSessionGrant> PairingStore::acceptPairingToken(Bytes token, std::string clientDeviceName,
                                                                   std::string clientPlatform,
                                                                   std::string clientVersion) {
  auto body = [this, token = std::move(token), clientDeviceName = std::move(clientDeviceName),
               clientPlatform = std::move(clientPlatform), clientVersion = std::move(clientVersion)] {
    return acceptPairingTokenOnStrand(token, clientDeviceName, clientPlatform, clientVersion);
  };
  co_return co_await onStrand(std::move(body));
}

asio::awaitable<HostSessionGrant> PairingStore::resumeSession(Bytes sessionToken) {
  auto body = [this, sessionToken = std::move(sessionToken)] { return resumeSessionOnStrand(sessionToken); };
  co_return co_await onStrand(std::move(body));
}

asio::awaitable<std::vector<HostTrustedDevice>> PairingStore::listTrustedDevices() {
  auto body = [this] { return listTrustedDevicesOnStrand(); };
  co_return co_await onStrand(std::move(body));
}

asio::awaitable<void> PairingStore::removeTrustedDevice(std::string id) {
  auto body = [this, id = std::move(id)] {
    if (state_.trustedDevices.erase(id) > 0) devicesChanged();
    save(state_);
  };
  co_await onStrand(std::move(body));
}

asio::awaitable<void> PairingStore::removeAllTrustedDevices() {
  auto body = [this] {
    if (!state_.trustedDevices.empty()) devicesChanged();
    state_.trustedDevices.clear();
    save(state_);
  };
  co_await onStrand(std::move(body));
}

ActivePairingWindow PairingStore::openPairingWindowOnStrand(const HostIdentity& identity, const std::string& hostName,
                                                            const std::string& hostAddress, std::uint16_t hostPort,
                                                            std::chrono::duration<double> duration) {
  if (!std::isfinite(duration.count()) || std::abs(duration.count()) > kLongestWindowSeconds) {
    throw HostError::invalidConfiguration("Pairing window duration is out of range.");
  }
  Bytes token = randomBytes(kTokenByteCount);
  Bytes tokenHash = sha256(token);
  system_clock::time_point expiresAt = clock_() + std::chrono::duration_cast<system_clock::duration>(duration);

  // From here on only the new token is accepted, even if building the URL fails.
  activeTokenHash_ = std::move(tokenHash);
  activeExpiresAt_ = expiresAt;

  QrPairingPayload payload{
      .hostID = identity.hostID,
      .hostName = hostName,
      .hostAddress = hostAddress,
      .hostPort = hostPort,
      .spkiSHA256 = hexString(identity.subjectPublicKeyInfoSHA256),
      .pairingToken = base64Encoded(token),
      .expiresAt = std::chrono::duration_cast<std::chrono::seconds>(expiresAt.time_since_epoch()).count(),
  };
  return ActivePairingWindow{.qrPayload = payload.pairingURL(), .expiresAt = expiresAt};
}

HostSessionGrant PairingStore::acceptPairingTokenOnStrand(const Bytes& token, const std::string& clientDeviceName,
                                                          const std::string& clientPlatform,
                                                          const std::string& clientVersion) {
  if (!activeTokenHash_ || !activeExpiresAt_) throw refusal("No active pairing window.");
  if (clock_() >= *activeExpiresAt_) {
    closeWindow();
    throw refusal("Pairing window expired.");
  }
  if (!DataUtilities::constantTimeEquals(sha256(token), *activeTokenHash_))
    throw refusal("Pairing token was rejected.");

  Bytes sessionToken = randomBytes(kTokenByteCount);
  std::uint64_t now = unixMilliseconds(clock_());
  std::string id = randomUUIDString();
  TrustedDevice record{
      .clientDeviceName = clientString(clientDeviceName),
      .clientPlatform = clientString(clientPlatform),
      .clientVersion = clientString(clientVersion),
      .sessionTokenHashHex = tokenHashHex(sessionToken),
      .createdAtUnixMs = now,
      .lastSeenAtUnixMs = now,
      .expiresAtUnixMs = now + kSessionTTLMilliseconds,
      .previousSessionTokenHashHex = std::nullopt,
  };

  // Nothing changes unless the device is on disk: a failed save leaves the code
  // usable and no device that no phone holds. Nothing suspends in between, so the
  // token still works at most once.
  PersistedState next = state_;
  next.trustedDevices.insert_or_assign(id, record);
  save(next);
  closeWindow();
  state_ = std::move(next);
  devicesChanged();
  return HostSessionGrant{deviceView(id, record), std::move(sessionToken), sessionTTLSeconds};
}

HostSessionGrant PairingStore::resumeSessionOnStrand(const Bytes& sessionToken) {
  std::string presentedHash = tokenHashHex(sessionToken);
  std::uint64_t now = unixMilliseconds(clock_());

  // Every stored hash is compared in full, so timing tells nothing about them.
  auto match = state_.trustedDevices.end();
  bool presentedPrevious = false;
  for (auto it = state_.trustedDevices.begin(); it != state_.trustedDevices.end(); ++it) {
    const TrustedDevice& device = it->second;
    bool current = DataUtilities::constantTimeEquals(textBytes(device.sessionTokenHashHex), textBytes(presentedHash));
    bool previous =
        device.previousSessionTokenHashHex &&
        DataUtilities::constantTimeEquals(textBytes(*device.previousSessionTokenHashHex), textBytes(presentedHash));
    if ((current || previous) && match == state_.trustedDevices.end()) {
      match = it;
      presentedPrevious = !current;
    }
  }
  if (match == state_.trustedDevices.end()) throw refusal("Unknown session token.");

  // The previous token belongs to the same session and ends with it.
  if (match->second.expiresAtUnixMs <= now) {
    state_.trustedDevices.erase(match);
    devicesChanged();
    save(state_);
    throw refusal("Session token expired.");
  }

  Bytes newToken = randomBytes(kTokenByteCount);
  const std::string& id = match->first;
  // The presented token keeps working until the rotated one is on disk.
  PersistedState next = state_;
  TrustedDevice& record = next.trustedDevices.at(id);
  // An answer may never reach the phone, so the token it presented stays valid
  // until it presents the new one: presenting the current token makes it the
  // previous one (the one before dies), presenting the previous one keeps it (the
  // current one, which never arrived, dies).
  if (!presentedPrevious) record.previousSessionTokenHashHex = record.sessionTokenHashHex;
  record.sessionTokenHashHex = tokenHashHex(newToken);
  record.lastSeenAtUnixMs = now;
  record.expiresAtUnixMs = now + kSessionTTLMilliseconds;
  save(next);
  HostSessionGrant grant{deviceView(id, record), std::move(newToken), sessionTTLSeconds};
  state_ = std::move(next);
  devicesChanged();
  return grant;
}

std::vector<HostTrustedDevice> PairingStore::listTrustedDevicesOnStrand() const {
  std::vector<HostTrustedDevice> devices;
  devices.reserve(state_.trustedDevices.size());
  for (const auto& [id, record] : state_.trustedDevices) devices.push_back(deviceView(id, record));
  sortForListing(devices);
  return devices;
}

void PairingStore::devicesChanged() { devicesVersion_.store(nextDevicesVersion()); }

void PairingStore::closeWindow() {
  activeTokenHash_.reset();
  activeExpiresAt_.reset();
}

void PairingStore::save(const PersistedState& state) const {
  std::string encoded = state.encode();
  // A file the next start could not load would lose every device at once.
  if (encoded.size() > kLargestStateFile) {
    throw HostError::operationFailed("Too many trusted devices: the trusted-device file would be larger than " +
                                     std::to_string(kLargestStateFile) + " bytes. Remove devices no longer in use.");
  }
  // Copies a host killed in the middle of a save left behind; they hold stale
  // token hashes.
  PrivateFile::removeLeftovers(stateFile_);
  PrivateFile::replace(stateFile_, bytesOf(encoded), HostStateFolder::trustedDevices);
}

}  // namespace vemora
