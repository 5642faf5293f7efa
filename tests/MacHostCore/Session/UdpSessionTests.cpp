// The UDP session against datagrams sealed by a second implementation (Python's
// `cryptography`, see fixtures/make_udp_fixture.py), against altered copies of
// them, and under concurrent opens.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Base/HostError.hpp"
#include "MacHostCore/Crypto/AesGcm.hpp"
#include "MacHostCore/Protocol/MessageCoding.hpp"
#include "MacHostCore/Protocol/MessageEquality.hpp"
#include "MacHostCore/Session/UdpSession.hpp"
#include "support/HexBytes.hpp"
#include "support/SourceDirectory.hpp"
#include "support/UdpDatagramSealer.hpp"

namespace vemora {
namespace {

using nlohmann::json;
using test::hexBytes;

// Key and nonce prefix are decoded from hex; the datagrams stay as JSON items carrying a name, the
// datagram hex, the expected outcome and an optional envelope description.
struct UdpFixture {
  Bytes key;
  Bytes noncePrefix;
  json datagrams;
};

// Reads from the source tree; a file that cannot be opened throws, and malformed JSON or a missing
// field throws from `parse` or `at`.
UdpFixture loadFixture() {
  std::ifstream file(test::sourceDirectory() / "tests/MacHostCore/Session/fixtures/udp_datagrams.json");
  if (!file) throw std::runtime_error("the UDP fixture cannot be read");
  const json fixture = json::parse(file);
  return {hexBytes(fixture.at("key").get<std::string>()), hexBytes(fixture.at("noncePrefix").get<std::string>()),
          fixture.at("datagrams")};
}

// A payload of "mouse_move" fills the mouse move; any other value fills the scroll.
Vemora_V1_Envelope expectedEnvelope(const json& description) {
  Vemora_V1_Envelope envelope;
  envelope.set_version(description.at("version").get<std::uint32_t>());
  envelope.set_msg_type(static_cast<Vemora_V1_MessageType>(description.at("msgType").get<int>()));
  envelope.set_timestamp_ms(description.at("timestampMs").get<std::uint64_t>());
  // Generic so the same four setters serve both payload types.
  auto fill = [&](auto& pointer) {
    pointer.set_dx(description.at("dx").get<std::int32_t>());
    pointer.set_dy(description.at("dy").get<std::int32_t>());
    pointer.set_client_ts(description.at("clientTs").get<std::uint64_t>());
    pointer.set_seq(description.at("seq").get<std::uint64_t>());
  };
  if (description.at("payload") == "mouse_move") {
    fill(*envelope.mutable_mouse_move());
  } else {
    fill(*envelope.mutable_scroll());
  }
  return envelope;
}

// What `open` did, in the fixture's words; an error of an unexpected kind or text
// shows as itself so that a wrong message fails the comparison.
std::string outcomeOf(UdpSession& session, const Bytes& datagram, Vemora_V1_Envelope* opened = nullptr) {
  try {
    Vemora_V1_Envelope envelope = session.open(datagram);
    // The envelope is copied out only when the caller asked for it.
    if (opened != nullptr) *opened = envelope;
    return "envelope";
  } catch (const HostError& error) {
    // Each HostError must match in both kind and exact text to map to a fixture outcome name.
    if (error == HostError::protocolViolation("UDP packet too short.")) return "tooShort";
    if (error == HostError::authenticationFailed("UDP nonce prefix mismatch.")) return "noncePrefixMismatch";
    if (error == HostError::authenticationFailed("UDP replay rejected.")) return "replayRejected";
    return "HostError " + error.message();
  } catch (const AesGcmError&) {
    return "authenticationFailed";
  } catch (const ProtobufDecodingError&) {
    return "undecodable";
  }
}

// One session opens every item in file order, so any item expected as a replay depends on what
// earlier items were accepted.
TEST(UdpSessionTest, DatagramsSealedByPythonOpenInOrderOnOneSession) {
  const UdpFixture fixture = loadFixture();
  UdpSession session(fixture.key, fixture.noncePrefix);
  for (const json& item : fixture.datagrams) {
    SCOPED_TRACE(item.at("name").get<std::string>());
    Vemora_V1_Envelope opened;
    EXPECT_EQ(outcomeOf(session, hexBytes(item.at("datagram").get<std::string>()), &opened),
              item.at("outcome").get<std::string>());
    // Only items with an envelope description have their content compared; for the others `opened`
    // stays default.
    if (item.contains("envelope")) {
      const Vemora_V1_Envelope expected = expectedEnvelope(item.at("envelope"));
      EXPECT_TRUE(messagesEqual(opened, expected)) << opened.ShortDebugString();
    }
  }
}

// Later tests seal their datagrams with the C++ sealer; it must agree with Python.
TEST(UdpSessionTest, TestSealerReproducesThePythonDatagrams) {
  const UdpFixture fixture = loadFixture();
  for (const json& item : fixture.datagrams) {
    // Items marked false are not a plain sealing of their plaintext with the fixture's key and
    // prefix, so the sealer cannot be expected to reproduce them.
    if (!item.at("sealedWithSessionKeyAndPrefix").get<bool>()) continue;
    SCOPED_TRACE(item.at("name").get<std::string>());
    EXPECT_EQ(test::sealUdpPlaintext(fixture.key, fixture.noncePrefix, item.at("sequence").get<std::uint64_t>(),
                                     hexBytes(item.at("plaintext").get<std::string>()),
                                     item.at("header").get<std::uint8_t>()),
              hexBytes(item.at("datagram").get<std::string>()));
  }
}

// By the case names, byte 0 is the header, bytes 1 to 4 the nonce prefix, byte 12 a sequence byte,
// bytes 13 to 28 the tag, and the ciphertext starts at byte 29.
TEST(UdpSessionTest, AlteredDatagramsAreRefusedAndLeaveTheWindowAlone) {
  const UdpFixture fixture = loadFixture();
  const Bytes original = hexBytes(fixture.datagrams.at(0).at("datagram").get<std::string>());
  // Each altered copy is made from a by-value copy, so `original` itself is never changed.
  auto flip = [](std::size_t offset) {
    return [offset](Bytes d) {
      d[offset] ^= 0x01;
      return d;
    };
  };
  auto flipLast = [](Bytes d) {
    // Flips the high bit of the final ciphertext byte, wherever the datagram ends.
    d.back() ^= 0x80;
    return d;
  };
  // Cutting to 29 bytes still yields "tooShort", so at least one ciphertext byte is required.
  auto truncateTo = [](std::size_t size) {
    return [size](Bytes d) {
      d.resize(size);
      return d;
    };
  };
  auto appendByte = [](Bytes d) {
    d.push_back(0);
    return d;
  };
  const struct {
    std::string name;
    std::function<Bytes(Bytes)> alter;
    std::string outcome;
  } cases[] = {
      {"header byte", flip(0), "authenticationFailed"},
      {"first nonce prefix byte", flip(1), "noncePrefixMismatch"},
      {"last nonce prefix byte", flip(4), "noncePrefixMismatch"},
      {"sequence byte", flip(12), "authenticationFailed"},
      {"first tag byte", flip(13), "authenticationFailed"},
      {"last tag byte", flip(28), "authenticationFailed"},
      {"first ciphertext byte", flip(29), "authenticationFailed"},
      {"last ciphertext byte", flipLast, "authenticationFailed"},
      {"one byte appended", appendByte, "authenticationFailed"},
      {"29 bytes", truncateTo(29), "tooShort"},
      {"header only", truncateTo(1), "tooShort"},
      {"empty", truncateTo(0), "tooShort"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh session per case, and afterwards the untouched original must still open: a refused
    // copy must not have recorded its sequence number in the replay window.
    UdpSession session(fixture.key, fixture.noncePrefix);
    EXPECT_EQ(outcomeOf(session, c.alter(original)), c.outcome);
    EXPECT_EQ(outcomeOf(session, original), "envelope");
  }
}

TEST(UdpSessionTest, SessionsWhosePrefixOrKeyCannotMatchRefuseEverything) {
  const UdpFixture fixture = loadFixture();
  const Bytes datagram = hexBytes(fixture.datagrams.at(0).at("datagram").get<std::string>());
  Bytes longPrefix = fixture.noncePrefix;
  longPrefix.push_back(0);
  // The session takes the first 16 bytes of the key; the test expects an AES-GCM failure rather
  // than an error from the constructor.
  const Bytes shortKey(fixture.key.begin(), fixture.key.begin() + 16);
  const struct {
    std::string name;
    Bytes key;
    Bytes prefix;
    std::string outcome;
  } cases[] = {
      {"3-byte prefix", fixture.key, Bytes(fixture.noncePrefix.begin(), fixture.noncePrefix.begin() + 3),
       "noncePrefixMismatch"},
      {"5-byte prefix", fixture.key, longPrefix, "noncePrefixMismatch"},
      {"no prefix", fixture.key, {}, "noncePrefixMismatch"},
      {"16-byte key", shortKey, fixture.noncePrefix, "authenticationFailed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UdpSession session(c.key, c.prefix);
    EXPECT_EQ(outcomeOf(session, datagram), c.outcome);
  }
}

// Copies of one datagram opened on several threads at once: each is accepted
// exactly once, whatever the interleaving.
TEST(UdpSessionTest, ConcurrentCopiesOfADatagramAreAcceptedOnce) {
  // A fixed 32-byte key and 4-byte prefix, independent of the fixture.
  const Bytes key(32, 0x5a);
  const Bytes prefix = hexBytes("01020304");
  constexpr int kDatagrams = 64;
  constexpr int kThreads = 6;
  std::vector<Bytes> datagrams;
  for (int i = 0; i < kDatagrams; ++i) {
    Vemora_V1_Envelope envelope;
    envelope.set_version(4);
    envelope.set_msg_type(v1::MESSAGE_TYPE_MOUSE_MOVE);
    envelope.mutable_mouse_move()->set_dx(i + 1);
    // Sequence numbers 10,000 to 10,063 are distinct, and dx differs, so each datagram is a
    // separate message.
    datagrams.push_back(test::sealUdpDatagram(key, prefix, 10'000 + static_cast<std::uint64_t>(i), envelope));
  }
  UdpSession session(key, prefix);
  // Per-datagram count of acceptances, atomic because all threads update it.
  std::array<std::atomic<int>, kDatagrams> accepted{};
  std::atomic<int> refusedOtherwise{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < kDatagrams; ++n) {
        // Each thread walks all 64 datagrams, starting at a different point (thread 2 starts at
        // 22), so the threads collide on the same datagrams at varying times.
        const int i = (n + t * 11) % kDatagrams;
        const std::string outcome = outcomeOf(session, datagrams[static_cast<std::size_t>(i)]);
        if (outcome == "envelope") {
          ++accepted[static_cast<std::size_t>(i)];
        } else if (outcome != "replayRejected") {
          ++refusedOtherwise;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Exactly one acceptance per datagram: the window must admit each sequence number once across
  // all threads.
  for (int i = 0; i < kDatagrams; ++i) EXPECT_EQ(accepted[static_cast<std::size_t>(i)].load(), 1) << "datagram " << i;
  EXPECT_EQ(refusedOtherwise.load(), 0);
}

}  // namespace
}  // namespace vemora
