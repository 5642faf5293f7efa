/*
 * Drives the pairing window through its rules. A token grants once and records a device, wrong or
 * late tokens are refused, and only the newest window counts. Bad durations are refused without
 * touching the open window, and a failed save leaves the code usable. Concurrent presentations and
 * resumes on a thread pool each have a single winner, and every refusal is checked for its exact
 * message.
 */
#include <asio/thread_pool.hpp>
#include <cmath>
#include <limits>
#include <regex>
#include <system_error>

#include "MacHostCore/Crypto/DataUtilities.hpp"
#include "PairingStoreFixture.hpp"

namespace vemora::test {
namespace {

using PairingWindow = PairingStoreTest;

TEST_F(PairingWindow, TheRightTokenGrantsOnceAndRecordsTheDevice) {
  auto store = makeStore();
  Bytes token = pairingTokenOf(openWindow(*store));
  ASSERT_EQ(token.size(), 32u);

  HostSessionGrant grant = runToEnd(io, store->acceptPairingToken(token, "Ana's phone", "ios", "3.0"));
  const HostTrustedDevice& device = grant.trustedDevice;
  // The device ID must be a lowercase random UUID, with version digit 4 and a variant digit of 8,
  // 9, a or b.
  EXPECT_TRUE(
      std::regex_match(device.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << device.id;
  EXPECT_EQ(device.clientDeviceName, "Ana's phone");
  EXPECT_EQ(device.clientPlatform, "ios");
  EXPECT_EQ(device.clientVersion, "3.0");
  EXPECT_EQ(device.createdAt, now);
  EXPECT_EQ(device.lastSeenAt, now);
  EXPECT_EQ(device.expiresAt, now + 7'776'000s);
  EXPECT_EQ(grant.sessionToken.size(), 32u);
  EXPECT_EQ(grant.ttlSeconds, 7'776'000u);
  EXPECT_EQ(runToEnd(io, store->listTrustedDevices()), std::vector{device});

  // A successful pairing closes the window, so the same token now finds no window at all.
  expectRefusal(failureOf(io, store->acceptPairingToken(token, "Ana's phone", "ios", "3.0")),
                "No active pairing window.");
  EXPECT_EQ(runToEnd(io, store->listTrustedDevices()).size(), 1u);
}

TEST_F(PairingWindow, WrongTokensAreRejectedAndLeaveTheWindowOpen) {
  auto store = makeStore();
  Bytes token = pairingTokenOf(openWindow(*store));
  Bytes lastByteDiffers = token;
  lastByteDiffers.back() ^= 0x01;
  Bytes longer = token;
  longer.push_back(0);

  // A flipped last byte, one byte short, one byte long and empty all get the same refusal, and
  // none of them closes the window.
  for (const Bytes& wrong : {lastByteDiffers, Bytes(token.begin(), token.end() - 1), longer, Bytes{}}) {
    expectRefusal(failureOf(io, store->acceptPairingToken(wrong, "Pixel", "android", "1")),
                  "Pairing token was rejected.");
  }
  EXPECT_NO_THROW(runToEnd(io, store->acceptPairingToken(token, "Pixel", "android", "1")));
}

TEST_F(PairingWindow, TheWindowEndsExactlyAtItsExpiry) {
  struct Case {
    system_clock::duration presentedAfterOpening;
    const char* refusal;  // none: the token is accepted
  };
  // One nanosecond before expiry still pairs; at expiry and after it, the window is over.
  const Case cases[] = {
      {300s - 1ns, nullptr},
      {300s, "Pairing window expired."},
      {301s, "Pairing window expired."},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh store, and now is reset at the end, so every case opens at the same
    // instant.
    auto store = makeStore();
    system_clock::time_point opened = now;
    ActivePairingWindow window = openWindow(*store, 300s);
    EXPECT_EQ(window.expiresAt, opened + 300s);
    now = opened + c.presentedAfterOpening;

    std::exception_ptr failure =
        failureOf(io, store->acceptPairingToken(pairingTokenOf(window), "Pixel", "android", "1"));
    if (c.refusal == nullptr) {
      EXPECT_FALSE(failure);
    } else {
      expectRefusal(failure, c.refusal);
      // An expired window is closed by the attempt that found it expired.
      expectRefusal(failureOf(io, store->acceptPairingToken(pairingTokenOf(window), "Pixel", "android", "1")),
                    "No active pairing window.");
    }
    now = opened;
  }
}

TEST_F(PairingWindow, OnlyTheLatestWindowCountsAndCancellingClosesIt) {
  auto store = makeStore();
  // Before any window has been opened, any token finds none.
  expectRefusal(failureOf(io, store->acceptPairingToken(Bytes(32, 1), "Pixel", "android", "1")),
                "No active pairing window.");

  Bytes first = pairingTokenOf(openWindow(*store));
  // Opening again replaces the first window, so the first token no longer matches.
  Bytes second = pairingTokenOf(openWindow(*store));
  expectRefusal(failureOf(io, store->acceptPairingToken(first, "Pixel", "android", "1")),
                "Pairing token was rejected.");

  runToEnd(io, store->cancelPairingWindow());
  // A second cancel, with no window open, does not fail.
  runToEnd(io, store->cancelPairingWindow());
  expectRefusal(failureOf(io, store->acceptPairingToken(second, "Pixel", "android", "1")), "No active pairing window.");
  // Nothing was paired, so no device file was written.
  EXPECT_FALSE(std::filesystem::exists(stateFile()));
}

TEST_F(PairingWindow, TheURLCarriesWholeSecondsWhileTheWindowKeepsTheFraction) {
  // Opening at 1'000.7 s for 300 s expires at 1'300.7 s. The URL rounds this down to 1300, while
  // the window accepts tokens up to its last millisecond.
  now = system_clock::time_point(1'000'700ms);
  auto store = makeStore();
  ActivePairingWindow window = openWindow(*store, 300s);
  EXPECT_EQ(window.expiresAt, system_clock::time_point(1'300'700ms));
  EXPECT_EQ(pairingRecord(window.qrPayload).at("expires_at"), 1300);

  now = system_clock::time_point(1'300'699ms);
  EXPECT_NO_THROW(runToEnd(io, store->acceptPairingToken(pairingTokenOf(window), "Pixel", "android", "1")));
}

TEST_F(PairingWindow, AnUnusableDurationIsRefusedAndKeepsTheCurrentWindow) {
  auto store = makeStore();
  Bytes token = pairingTokenOf(openWindow(*store));
  // NaN, infinity, a huge negative value and 1e12 seconds are each refused.
  for (double duration : {std::nan(""), std::numeric_limits<double>::infinity(), -1e300, 1e12}) {
    try {
      openWindow(*store, std::chrono::duration<double>(duration));
      ADD_FAILURE() << duration;
    } catch (const HostError& error) {
      EXPECT_EQ(error, HostError::invalidConfiguration("Pairing window duration is out of range."));
    }
  }
  EXPECT_NO_THROW(runToEnd(io, store->acceptPairingToken(token, "Pixel", "android", "1")));
}

TEST_F(PairingWindow, AFailedSaveAddsNoDeviceAndLeavesTheCodeUsable) {
  auto store = makeStore();
  Bytes token = pairingTokenOf(openWindow(*store));
  obstructStateFile();

  std::exception_ptr failure = failureOf(io, store->acceptPairingToken(token, "Pixel", "android", "1"));
  ASSERT_TRUE(failure);
  // The save fails with a system_error rather than a refusal, and the store then holds no device.
  EXPECT_THROW(std::rethrow_exception(failure), std::system_error);
  EXPECT_TRUE(runToEnd(io, store->listTrustedDevices()).empty());
  // Only the obstructing directory remains; no temporary file is left behind.
  EXPECT_EQ(stateDirectoryEntries(), std::vector<std::string>{"trusted-devices.json"});

  // The same code pairs once the file can be written, and only once.
  std::filesystem::remove_all(stateFile());
  EXPECT_NO_THROW(runToEnd(io, store->acceptPairingToken(token, "Second", "android", "1")));
  expectRefusal(failureOf(io, store->acceptPairingToken(token, "Third", "android", "1")), "No active pairing window.");
  // Only the retry made after the obstruction was removed is recorded.
  auto devices = runToEnd(io, store->listTrustedDevices());
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].clientDeviceName, "Second");
}

// Operations from many threads at once: one token, one winner.
TEST_F(PairingWindow, ATokenPresentedConcurrentlyIsAcceptedOnce) {
  asio::thread_pool pool(4);
  PairingStore store(pool.get_executor(), stateDirectory(), [this] { return now; });
  auto opening =
      asio::co_spawn(pool, store.openPairingWindow(testIdentity(), "Studio", "::1", 1, 300s), asio::use_future);
  // Waits for the window to open, so every pairing below presents the same token.
  Bytes token = pairingTokenOf(opening.get());

  std::vector<std::future<HostSessionGrant>> pairings;
  for (int i = 0; i < 8; ++i) {
    pairings.push_back(
        asio::co_spawn(pool, store.acceptPairingToken(token, "Pixel", "android", "1"), asio::use_future));
  }
  std::vector<Bytes> sessionTokens;
  int refused = 0;
  for (auto& pairing : pairings) {
    try {
      sessionTokens.push_back(pairing.get().sessionToken);
    } catch (const HostError& error) {
      EXPECT_EQ(error, HostError::authenticationFailed("No active pairing window."));
      ++refused;
    }
  }
  // Of eight concurrent presentations exactly one pairs, and the seven others find the window
  // already closed.
  ASSERT_EQ(sessionTokens.size(), 1u);
  EXPECT_EQ(refused, 7);

  // Each resume takes the token: the first as the current one, the others as the
  // one before the current, whose answer may have been lost. Only the last token
  // issued is current; once it is used, the presented one is dead.
  std::vector<std::future<HostSessionGrant>> resumes;
  for (int i = 0; i < 8; ++i) {
    resumes.push_back(asio::co_spawn(pool, store.resumeSession(sessionTokens[0]), asio::use_future));
  }
  std::vector<Bytes> issued;
  for (auto& resume : resumes) {
    try {
      issued.push_back(resume.get().sessionToken);
    } catch (const HostError& error) {
      ADD_FAILURE() << "refused: " << error.what();
    }
  }
  EXPECT_EQ(issued.size(), 8u);
  int resumed = 0;
  // Each issued token is tried once, and exactly one of them must still resume.
  for (const Bytes& sessionToken : issued) {
    try {
      asio::co_spawn(pool, store.resumeSession(sessionToken), asio::use_future).get();
      ++resumed;
    } catch (const HostError& error) {
      EXPECT_EQ(error, HostError::authenticationFailed("Unknown session token."));
    }
  }
  EXPECT_EQ(resumed, 1);
  // The session token from pairing, which the resumes above used, no longer works.
  EXPECT_THROW(asio::co_spawn(pool, store.resumeSession(sessionTokens[0]), asio::use_future).get(), HostError);
  // The store is destroyed before the pool, so joining first lets every handler that uses the
  // store finish.
  pool.join();
}

}  // namespace
}  // namespace vemora::test
