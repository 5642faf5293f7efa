/*
 * Tests the trusted-device store kept in trusted-devices.json under the state directory: each test
 * builds a store with makeStore, drives its coroutines to completion with runToEnd or failureOf on
 * io, and checks both the returned values and the file on disk. The store keeps only SHA-256 hex
 * digests of session tokens, rotates the token on each resume while the previous one stays valid
 * until the new one is used, and writes the file with mode 0600. Loading refuses malformed,
 * oversized or non-regular files and leaves them untouched, and a second store reading the same
 * file must see what the first one saved. The clock is the fixture's now, which tests move forward
 * to reach later times and expiry.
 */
#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <system_error>

#include "PairingStoreFixture.hpp"

namespace vemora::test {
namespace {

using nlohmann::json;
using TrustedDevices = PairingStoreTest;

// Hex of the SHA-256 digest, the form in which the file stores a session token instead of the
// token itself.
std::string sha256Hex(const Bytes& bytes) {
  Bytes digest(SHA256_DIGEST_LENGTH);
  SHA256(bytes.data(), bytes.size(), digest.data());
  return hexString(digest);
}

// Milliseconds since the Unix epoch, the unit of the *AtUnixMs fields in the file.
std::uint64_t unixMs(system_clock::time_point time) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
}

// A record in the file's format, for tests that write the file by hand; the 64-character hash has
// the length of a SHA-256 hex digest, and the expiry lies far beyond any time these tests reach.
// It has no previousSessionTokenHashHex, and it still loads, so that key may be absent.
json deviceRecord(const std::string& name, std::uint64_t lastSeenAtUnixMs) {
  return {{"clientDeviceName", name},
          {"clientPlatform", "ios"},
          {"clientVersion", "1.0"},
          {"sessionTokenHashHex", std::string(64, 'a')},
          {"createdAtUnixMs", 1000},
          {"lastSeenAtUnixMs", lastSeenAtUnixMs},
          {"expiresAtUnixMs", 9'000'000'000'000}};
}

TEST_F(TrustedDevices, TheFileAppearsWithTheFirstPairingAndHoldsOnlyTokenHashes) {
  auto store = makeStore();
  EXPECT_TRUE(std::filesystem::is_directory(stateDirectory()));
  // Opening the store creates the directory but no file; the file appears only with the first
  // save.
  EXPECT_FALSE(std::filesystem::exists(stateFile()));
  EXPECT_TRUE(runToEnd(io, store->listTrustedDevices()).empty());

  HostSessionGrant grant = pair(*store);
  const HostTrustedDevice& device = grant.trustedDevice;
  // Created, last seen and expiry all come from the one pairing time; the expiry is 7,776,000,000
  // ms (90 days) later, and the token appears only as its digest.
  json expected = {{"version", 1},
                   {"trustedDevices",
                    {{device.id,
                      {{"clientDeviceName", "Pixel"},
                       {"clientPlatform", "android"},
                       {"clientVersion", "2.4.1"},
                       {"sessionTokenHashHex", sha256Hex(grant.sessionToken)},
                       {"createdAtUnixMs", unixMs(now)},
                       {"lastSeenAtUnixMs", unixMs(now)},
                       {"expiresAtUnixMs", unixMs(now) + 7'776'000'000}}}}}};
  std::string text = readText(stateFile());
  EXPECT_EQ(json::parse(text), expected);
  // The file is compact JSON on a single line.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // No temporary copy is left beside the file after the save.
  EXPECT_EQ(stateDirectoryEntries(), std::vector<std::string>{"trusted-devices.json"});

  // A second store loads the same device from the file, equal field by field.
  auto reopened = makeStore();
  EXPECT_EQ(runToEnd(io, reopened->listTrustedDevices()), std::vector{device});
}

TEST_F(TrustedDevices, TheFileIsPrivateWhateverTheUmask) {
  // Mode 0600 must result from umask 0, from 022, and from 0277, which would strip even the
  // owner's write bit.
  for (mode_t umaskValue : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    mode_t previous = ::umask(umaskValue);
    auto store = makeStore();
    pair(*store);
    ::umask(previous);
    // The umask is restored before any assertion, so a failing ASSERT cannot leave it changed for
    // the next loop pass or later tests.
    struct stat status {};
    ASSERT_EQ(::stat(stateFile().c_str(), &status), 0);
    // Only permission bits are compared; the file type bits are masked off.
    EXPECT_EQ(status.st_mode & 07777, 0600u) << "umask " << umaskValue;
  }
}

TEST_F(TrustedDevices, ResumeRotatesTheTokenAndExtendsTheSession) {
  auto store = makeStore();
  HostSessionGrant paired = pair(*store);
  system_clock::time_point pairedAt = now;
  // A day and 5 ms pass, so lastSeenAt and expiresAt below must follow now to the millisecond
  // while createdAt stays at the pairing time.
  now += 24h + 5ms;

  HostSessionGrant resumed = runToEnd(io, store->resumeSession(paired.sessionToken));
  // The resume issues a fresh 32-byte token, different from the one presented, and a full lifetime
  // counted from the resume.
  EXPECT_EQ(resumed.sessionToken.size(), 32u);
  EXPECT_NE(resumed.sessionToken, paired.sessionToken);
  EXPECT_EQ(resumed.ttlSeconds, 7'776'000u);
  EXPECT_EQ(resumed.trustedDevice.id, paired.trustedDevice.id);
  EXPECT_EQ(resumed.trustedDevice.createdAt, pairedAt);
  EXPECT_EQ(resumed.trustedDevice.lastSeenAt, now);
  EXPECT_EQ(resumed.trustedDevice.expiresAt, now + 7'776'000s);
  // The listing already shows the rotated record.
  EXPECT_EQ(runToEnd(io, store->listTrustedDevices()), std::vector{resumed.trustedDevice});
  // A 32-byte token the store never issued is refused as unknown.
  expectRefusal(failureOf(io, store->resumeSession(Bytes(32, 0))), "Unknown session token.");

  // The file keeps the presented token's hash beside the new one's, so that a
  // restarted host still takes either.
  json stored = json::parse(readText(stateFile()))["trustedDevices"][resumed.trustedDevice.id];
  EXPECT_EQ(stored["sessionTokenHashHex"], sha256Hex(resumed.sessionToken));
  EXPECT_EQ(stored["previousSessionTokenHashHex"], sha256Hex(paired.sessionToken));
  // A new store built from the file accepts the presented token, now the previous one, through the
  // stored previous hash.
  auto reopened = makeStore();
  EXPECT_NO_THROW(runToEnd(io, reopened->resumeSession(paired.sessionToken)));
}

// Which token each step presents, by the grant that issued it (0: the pairing's,
// n: the one the n-th successful resume gave), and the refusal expected, if any.
// A token stays valid until the one issued for it has been presented, so an
// answer that never reached the phone costs it nothing.
TEST_F(TrustedDevices, AResumeTakesTheCurrentTokenAndTheOneBeforeUntilTheNewOneIsUsed) {
  // presented indexes the tokens issued so far; refusal, when set, is the message the step must
  // fail with.
  struct Step {
    std::size_t presented;
    const char* refusal = nullptr;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const char* unknown = "Unknown session token.";
  // In "an answer is lost", step 2 presents token 0 again because answer 1 never arrived and gets
  // token 2; token 1 is then unknown, presenting 2 issues 3 and ends token 0, and presenting 2
  // again still works because 3 has not been used.
  const Case cases[] = {
      {"every answer arrives", {{0}, {1}, {2}, {1, unknown}, {0, unknown}, {3}}},
      {"an answer is lost", {{0}, {0}, {1, unknown}, {2}, {0, unknown}, {2}}},
      {"answers lost in a row", {{0}, {0}, {0}, {1, unknown}, {2, unknown}, {3}, {0, unknown}}},
      {"the answer to the new token is lost", {{0}, {1}, {1}, {0, unknown}, {2, unknown}, {3}, {1, unknown}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = makeStore();
    // issued grows only on success, so issued[n] is the token from the n-th successful resume.
    std::vector<Bytes> issued{pair(*store).sessionToken};
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i + 1));
      const Step& step = c.steps[i];
      // Each step is one second later, far inside the session, so expiry plays no part.
      now += 1s;
      std::exception_ptr failure;
      try {
        // at() throws out_of_range for an index never issued; the catch records that like any
        // refusal.
        issued.push_back(runToEnd(io, store->resumeSession(issued.at(step.presented))).sessionToken);
      } catch (...) {
        failure = std::current_exception();
      }
      if (step.refusal) {
        expectRefusal(failure, step.refusal);
      } else {
        EXPECT_FALSE(failure) << "refused";
      }
    }
  }
}

// The token before the current one ends with the session it belongs to.
TEST_F(TrustedDevices, ASessionEndsExactlyAtItsExpiryAndTheDeviceGoes) {
  // Both the rotated token and the one before it must end at the same instant.
  for (bool presentPrevious : {false, true}) {
    SCOPED_TRACE(presentPrevious ? "the previous token" : "the current token");
    auto store = makeStore();
    HostSessionGrant paired = pair(*store);
    // Resuming 1 ms before the pairing's expiry gives the grant a full lifetime from that moment.
    now = paired.trustedDevice.expiresAt - 1ms;
    HostSessionGrant grant = runToEnd(io, store->resumeSession(paired.sessionToken));
    const Bytes& presented = presentPrevious ? paired.sessionToken : grant.sessionToken;

    // Exactly at expiresAt the session is over: the boundary itself is refused, and the device is
    // dropped from memory and from the file.
    now = grant.trustedDevice.expiresAt;
    expectRefusal(failureOf(io, store->resumeSession(presented)), "Session token expired.");
    EXPECT_TRUE(runToEnd(io, store->listTrustedDevices()).empty());
    EXPECT_EQ(json::parse(readText(stateFile()))["trustedDevices"], json::object());
    // Once the device is gone the token is not known at all, so the message changes.
    expectRefusal(failureOf(io, store->resumeSession(presented)), "Unknown session token.");
  }
}

// The failed resume presented the current token: had it changed the store in
// memory, the token before that would be dead now.
TEST_F(TrustedDevices, AFailedSaveAfterAResumeKeepsBothTokens) {
  auto store = makeStore();
  HostSessionGrant paired = pair(*store);
  now += 1h;
  HostSessionGrant grant = runToEnd(io, store->resumeSession(paired.sessionToken));
  auto before = runToEnd(io, store->listTrustedDevices());
  now += 1h;
  obstructStateFile();

  // With the file's path obstructed the save fails, and the resume reports std::system_error.
  std::exception_ptr failure = failureOf(io, store->resumeSession(grant.sessionToken));
  ASSERT_TRUE(failure);
  EXPECT_THROW(std::rethrow_exception(failure), std::system_error);
  // The failed resume left the listing as it was and no temporary copy behind.
  EXPECT_EQ(runToEnd(io, store->listTrustedDevices()), before);
  EXPECT_EQ(stateDirectoryEntries(), std::vector<std::string>{"trusted-devices.json"});

  // With the path cleared, the pairing's token, previous to grant's, still resumes: the failed
  // attempt did not advance the rotation.
  std::filesystem::remove_all(stateFile());
  EXPECT_NO_THROW(runToEnd(io, store->resumeSession(paired.sessionToken)));
}

TEST_F(TrustedDevices, ListingIsMostRecentFirstThenByNameIgnoringCase) {
  // Ids fix the map order, which decides between names that compare equal.
  json devices = {{"id-1", deviceRecord("beta", 5000)},  {"id-2", deviceRecord("Bravo", 5000)},
                  {"id-3", deviceRecord("alpha", 5000)}, {"id-4", deviceRecord("gamma", 7000)},
                  {"id-0", deviceRecord("Alpha", 5000)}, {"id-5", deviceRecord("aardvark", 1000)}};
  std::filesystem::create_directories(stateDirectory());
  writeText(stateFile(), json{{"version", 1}, {"trustedDevices", devices}}.dump());

  // Expected: gamma, last seen at 7000, first; the five seen at 5000 by name without case, Alpha
  // before alpha by ids id-0 and id-3; aardvark, seen earliest, last.
  auto listed = runToEnd(io, makeStore()->listTrustedDevices());
  std::vector<std::string> order;
  for (const auto& device : listed) order.push_back(device.id + " " + device.clientDeviceName);
  EXPECT_EQ(order, (std::vector<std::string>{"id-4 gamma", "id-0 Alpha", "id-3 alpha", "id-1 beta", "id-2 Bravo",
                                             "id-5 aardvark"}));
  // Milliseconds in the file become time points: lastSeen 7000 ms is 7 s, created 1000 ms is 1 s.
  EXPECT_EQ(listed[0].lastSeenAt, system_clock::time_point(7s));
  EXPECT_EQ(listed[0].createdAt, system_clock::time_point(1s));
  EXPECT_EQ(listed[0].expiresAt, system_clock::time_point(9'000'000'000s));
}

TEST_F(TrustedDevices, RemovalMatchesTheIdExactlyAndAlwaysRewritesTheFile) {
  auto store = makeStore();
  std::string kept = pair(*store, "Kept").trustedDevice.id;
  std::string removed = pair(*store, "Removed").trustedDevice.id;
  // The inode identifies the file on disk; a new one after a call means the file was replaced by a
  // fresh copy.
  auto inode = [this] {
    struct stat status {};
    ::stat(stateFile().c_str(), &status);
    return status.st_ino;
  };
  // Ids in the file, sorted so the comparison does not depend on the object's key order.
  auto storedIds = [this] {
    json stored = json::parse(readText(stateFile()));
    std::vector<std::string> ids;
    for (const auto& [id, record] : stored["trustedDevices"].items()) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    return ids;
  };

  // An id that differs only in letter case must not match.
  std::string upperCase = removed;
  std::transform(upperCase.begin(), upperCase.end(), upperCase.begin(),
                 [](unsigned char c) { return std::toupper(c); });
  for (const std::string& unknown : {upperCase, std::string("no-such-device")}) {
    auto before = inode();
    runToEnd(io, store->removeTrustedDevice(unknown));
    // Even a removal that matches nothing replaces the file, and both devices stay.
    EXPECT_NE(inode(), before) << unknown;
    EXPECT_EQ(runToEnd(io, store->listTrustedDevices()).size(), 2u);
  }

  runToEnd(io, store->removeTrustedDevice(removed));
  auto devices = runToEnd(io, store->listTrustedDevices());
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].id, kept);
  EXPECT_EQ(storedIds(), std::vector{kept});

  // Removing all devices leaves an empty trustedDevices object in the file rather than no file.
  runToEnd(io, store->removeAllTrustedDevices());
  EXPECT_TRUE(runToEnd(io, store->listTrustedDevices()).empty());
  EXPECT_EQ(json::parse(readText(stateFile())), (json{{"version", 1}, {"trustedDevices", json::object()}}));
  EXPECT_EQ(stateDirectoryEntries(), std::vector<std::string>{"trusted-devices.json"});
}

TEST_F(TrustedDevices, TheVersionChangesWithEveryChangeOfTheListingAndOnlyThen) {
  auto store = makeStore();
  std::uint64_t version = store->trustedDevicesVersion();
  // Runs one operation and checks that the version moved exactly when the listing did; returns
  // whether it moved and keeps the new version as the baseline for the next call.
  auto changes = [&](const char* what, auto operation) {
    auto listedBefore = runToEnd(io, store->listTrustedDevices());
    operation();
    bool listingChanged = runToEnd(io, store->listTrustedDevices()) != listedBefore;
    std::uint64_t latest = store->trustedDevicesVersion();
    bool versionChanged = latest != version;
    version = latest;
    EXPECT_EQ(versionChanged, listingChanged) << what;
    return versionChanged;
  };
  HostSessionGrant paired;
  EXPECT_TRUE(changes("pairing", [&] { paired = pair(*store); }));
  // Opening a pairing window, a refused resume and removing an unknown id leave listing and
  // version alone, even though that removal rewrites the file.
  EXPECT_FALSE(changes("opening a window", [&] { openWindow(*store); }));
  EXPECT_FALSE(changes("a refused resume", [&] { failureOf(io, store->resumeSession(Bytes(32, 0))); }));
  // Time moves on so that the resume's new lastSeenAt and expiresAt change the listing.
  now += 1s;
  EXPECT_TRUE(changes("a resume", [&] { paired = runToEnd(io, store->resumeSession(paired.sessionToken)); }));
  EXPECT_FALSE(changes("removing an unknown device", [&] { runToEnd(io, store->removeTrustedDevice("no-such")); }));
  EXPECT_TRUE(changes("a removal", [&] { runToEnd(io, store->removeAllTrustedDevices()); }));
  // Two stores on the same file report different versions, so a version read from one store says
  // nothing about another.
  EXPECT_NE(makeStore()->trustedDevicesVersion(), store->trustedDevicesVersion()) << "another store, another version";
}

TEST_F(TrustedDevices, AnotherVersionAndUnknownKeysAreReadAndTheVersionIsKept) {
  std::filesystem::create_directories(stateDirectory());
  json record = deviceRecord("Old", 5000);
  record["color"] = "blue";
  // A file with version 2, an unknown top-level key and an unknown record key still loads.
  writeText(stateFile(), json{{"version", 2}, {"extra", true}, {"trustedDevices", {{"id-1", record}}}}.dump());

  auto store = makeStore();
  pair(*store);
  json saved = json::parse(readText(stateFile()));
  // The save after a pairing writes version 2 back and keeps the old device beside the new one.
  EXPECT_EQ(saved["version"], 2);
  EXPECT_EQ(saved["trustedDevices"].size(), 2u);
  EXPECT_EQ(saved["trustedDevices"]["id-1"]["clientDeviceName"], "Old");
}

TEST_F(TrustedDevices, AMalformedFileIsRefusedByNameAndLeftUntouched) {
  // A string shaped like a token hash, placed after valid JSON; no error message may repeat it.
  const std::string secretLooking(64, 'f');
  auto withDevice = [](const json& record) { return json{{"version", 1}, {"trustedDevices", {{"d", record}}}}.dump(); };
  // A null value removes the key from the record; any other value replaces it.
  auto deviceWith = [](const char* key, const json& value) {
    json record = deviceRecord("Pixel", 1);
    if (value.is_null()) {
      record.erase(key);
    } else {
      record[key] = value;
    }
    return record;
  };
  struct Case {
    std::string contents;
    std::string explanation;
  };
  // Each explanation only needs to appear within the message. The empty file fails at byte 1;
  // 1,048,577 spaces are refused for size rather than syntax; the nesting case is nine levels
  // deep, the top-level object plus eight arrays.
  const Case cases[] = {
      {"", "not valid JSON (at byte 1)."},
      {"{\"version\":1,\"trustedDevices\":{}} \"" + secretLooking + "\"", "not valid JSON"},
      {"[]", "the top level must be a JSON object."},
      {"{}", "the top-level object has no \"version\"."},
      {"{\"version\":1}", "the top-level object has no \"trustedDevices\"."},
      {"{\"version\":\"1\",\"trustedDevices\":{}}", "version must be a 64-bit integer."},
      {"{\"version\":1.5,\"trustedDevices\":{}}", "version must be a 64-bit integer."},
      {"{\"version\":18446744073709551615,\"trustedDevices\":{}}", "version must be a 64-bit integer."},
      {"{\"version\":1,\"trustedDevices\":[]}", "trustedDevices must be a JSON object."},
      {withDevice("a phone"), "trustedDevices[\"d\"] must be a JSON object."},
      {withDevice(deviceWith("expiresAtUnixMs", nullptr)), "trustedDevices[\"d\"] has no \"expiresAtUnixMs\"."},
      {withDevice(deviceWith("createdAtUnixMs", -1)),
       "trustedDevices[\"d\"].createdAtUnixMs must be an unsigned 64-bit integer."},
      {withDevice(deviceWith("lastSeenAtUnixMs", "1000")),
       "trustedDevices[\"d\"].lastSeenAtUnixMs must be an unsigned 64-bit integer."},
      {withDevice(deviceWith("expiresAtUnixMs", 1000.0)),
       "trustedDevices[\"d\"].expiresAtUnixMs must be an unsigned 64-bit integer."},
      {withDevice(deviceWith("sessionTokenHashHex", 7)), "trustedDevices[\"d\"].sessionTokenHashHex must be a string."},
      {withDevice(deviceWith("previousSessionTokenHashHex", false)),
       "trustedDevices[\"d\"].previousSessionTokenHashHex must be a string."},
      {withDevice(deviceWith("clientDeviceName", json::array())),
       "trustedDevices[\"d\"].clientDeviceName must be a string."},
      // The device id is the file's text: escaped, and no CSI (U+009B) reaches the terminal.
      {json{{"version", 1}, {"trustedDevices", {{"\u009b7m\x1b", "a phone"}}}}.dump(),
       "trustedDevices[\"\\u009b7m\\x1b\"] must be a JSON object."},
      {std::string(1024 * 1024 + 1, ' '), "it is larger than 1048576 bytes."},
      {"{\"version\":1,\"trustedDevices\":{\"d\":{\"createdAtUnixMs\":1e400}}}", "a number out of range."},
      {"{\"version\":1,\"trustedDevices\":{},\"extra\":[[[[[[[[1]]]]]]]]}",
       "it nests arrays or objects more than 8 levels deep."},
  };
  std::filesystem::create_directories(stateDirectory());
  for (const Case& c : cases) {
    writeText(stateFile(), c.contents);
    try {
      // makeStore must throw for every case; reaching the next line is a failure.
      makeStore();
      ADD_FAILURE() << "accepted: " << c.contents;
    } catch (const HostError& error) {
      std::string message = error.message();
      EXPECT_EQ(error.kind(), HostErrorKind::operationFailed);
      // Each message is an operationFailed HostError that begins with the file's path and then
      // gives the explanation.
      EXPECT_EQ(message.rfind("The trusted-device file " + stateFile().string() + " is invalid: ", 0), 0u) << message;
      EXPECT_NE(message.find(c.explanation), std::string::npos) << message;
      EXPECT_EQ(message.find(secretLooking), std::string::npos) << message;
    }
    // A refusal leaves the file byte for byte as written and creates nothing beside it.
    EXPECT_EQ(readText(stateFile()), c.contents);
    EXPECT_EQ(stateDirectoryEntries(), std::vector<std::string>{"trusted-devices.json"});
  }
}

// Each string a phone sends when pairing is stored up to this many bytes, cut
// where a character begins, so that no pairing can make the file too large to load.
constexpr std::size_t kClientStringLimit = 256;

TEST_F(TrustedDevices, APhonesOwnStringsAreCutSoThatTheFileStillLoads) {
  struct Case {
    const char* name;
    std::string sent;
    std::string stored;
  };
  // 200,000 control bytes keep 256; a hundred three-byte euro signs, 300 bytes, keep 85, 255
  // bytes, since an 86th would end at byte 258; "Pixel" is untouched.
  const Case cases[] = {
      {"control characters", std::string(200'000, '\x01'), std::string(kClientStringLimit, '\x01')},
      {"three-byte characters",
       [] {
         std::string euros;
         for (int i = 0; i < 100; ++i) euros += "\u20AC";
         return euros;
       }(),
       [] {
         std::string euros;
         for (std::size_t i = 0; i < kClientStringLimit / 3; ++i) euros += "\u20AC";
         return euros;
       }()},
      {"short enough", "Pixel", "Pixel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = makeStore();
    Bytes token = pairingTokenOf(openWindow(*store));
    // The same string is sent as name, platform and version, and each is cut the same way.
    HostSessionGrant grant = runToEnd(io, store->acceptPairingToken(token, c.sent, c.sent, c.sent));
    // Compared without printing: a failure would print 200,000 characters.
    for (const std::string* stored : {&grant.trustedDevice.clientDeviceName, &grant.trustedDevice.clientPlatform,
                                      &grant.trustedDevice.clientVersion}) {
      EXPECT_TRUE(*stored == c.stored) << stored->size() << " bytes stored";
    }

    // A fresh store must load the file and find the cut device equal to the grant's.
    auto devices = runToEnd(io, makeStore()->listTrustedDevices());
    EXPECT_NE(std::find(devices.begin(), devices.end(), grant.trustedDevice), devices.end());
  }
}

TEST_F(TrustedDevices, APairingThatWouldMakeTheFileTooLargeToLoadIsRefusedAndChangesNothing) {
  // Devices up to a few kilobytes short of what the store reads back.
  json devices = json::object();
  const std::string name(kClientStringLimit, '\x01');
  std::size_t size = json{{"version", 1}, {"trustedDevices", devices}}.dump().size();
  for (int i = 0; size < 1024 * 1024 - 3000; ++i) {
    std::string id = "device-" + std::to_string(i);
    json record = deviceRecord(name, 1000);
    size += json(id).dump().size() + 2 + record.dump().size();  // with its colon and comma
    devices[id] = std::move(record);
  }
  std::filesystem::create_directories(stateDirectory());
  writeText(stateFile(), json{{"version", 1}, {"trustedDevices", devices}}.dump());
  const std::string before = readText(stateFile());

  auto store = makeStore();
  Bytes token = pairingTokenOf(openWindow(*store));
  // The new device's three cut strings, 3 × 1536 = 4608 bytes once escaped, would push the file
  // past the limit.
  std::exception_ptr failure = failureOf(io, store->acceptPairingToken(token, name, name, name));
  ASSERT_TRUE(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const HostError& error) {
    EXPECT_EQ(error.kind(), HostErrorKind::operationFailed);
    EXPECT_NE(error.message().find("1048576 bytes"), std::string::npos) << error.message();
  }
  // Nothing changed: the file is as written, and this store and a new one both list the same
  // number of devices.
  EXPECT_EQ(readText(stateFile()), before);
  EXPECT_EQ(runToEnd(io, store->listTrustedDevices()).size(), devices.size());
  EXPECT_EQ(runToEnd(io, makeStore()->listTrustedDevices()).size(), devices.size());
}

// Temporary copies left by a host killed in the middle of a save hold stale
// token hashes: the next save removes them, and nothing else. Opening the
// store changes nothing, since a launch may still be refused.
TEST_F(TrustedDevices, TemporaryCopiesLeftBehindAreRemovedAtTheNextSave) {
  std::filesystem::create_directories(stateDirectory());
  // Names made of ".trusted-devices.json." and six characters are removed; the longer suffix and
  // the unrelated file are kept.
  writeText(stateDirectory() / ".trusted-devices.json.Ab3xYz", "{\"version\":1,\"trustedDevices\":{}}");
  writeText(stateDirectory() / ".trusted-devices.json.q9Q9q9", "");
  writeText(stateDirectory() / ".trusted-devices.json.too-long", "kept");
  writeText(stateDirectory() / "notes.txt", "kept");
  const std::vector<std::string> before = stateDirectoryEntries();
  auto store = makeStore();
  // Opening the store alone leaves all four files in place.
  EXPECT_EQ(stateDirectoryEntries(), before);
  // A save, here removing all devices, does the cleanup.
  runToEnd(io, store->removeAllTrustedDevices());
  EXPECT_EQ(stateDirectoryEntries(),
            (std::vector<std::string>{".trusted-devices.json.too-long", "notes.txt", "trusted-devices.json"}));
}

// A pipe where the device file belongs would block a plain open until something
// writes to it, and the host would never start.
TEST_F(TrustedDevices, AFifoAtTheFilesPathIsRefusedAtOnce) {
  std::filesystem::create_directories(stateDirectory());
  ASSERT_EQ(::mkfifo(stateFile().c_str(), 0600), 0);
  // The store is opened on another thread so that a blocking open shows as a timeout instead of
  // hanging the test.
  std::future<void> opening = std::async(std::launch::async, [this] { makeStore(); });
  if (opening.wait_for(5s) != std::future_status::ready) {
    // Free the blocked reader before failing.
    ::close(::open(stateFile().c_str(), O_WRONLY));
    FAIL() << "opening the store waited on the pipe";
  }
  try {
    opening.get();
    ADD_FAILURE() << "the pipe was accepted";
  } catch (const std::filesystem::filesystem_error& error) {
    // The pipe is refused with a filesystem_error that names the path.
    EXPECT_NE(std::string(error.what()).find("not a regular file"), std::string::npos) << error.what();
    EXPECT_EQ(error.path1(), stateFile());
  }
}

TEST_F(TrustedDevices, AnUnreadableFileOrDirectoryFailsTheStore) {
  // A directory at the file's path fails with std::system_error.
  std::filesystem::create_directories(stateFile());
  EXPECT_THROW(makeStore(), std::system_error);

  std::filesystem::remove_all(stateDirectory());
  // A regular file where the directory belongs fails with std::filesystem::filesystem_error.
  writeText(stateDirectory(), "a file where the directory belongs");
  EXPECT_THROW(makeStore(), std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace vemora::test
