/*
 * Shared fixture for the pairing tests. Each store runs on one io_context that the test drives by
 * hand, with a clock that returns the test's own now, so expiry can be stepped exactly. Helpers
 * decode the pairing URL the way a client would, from base64url to the JSON record and its token.
 * They also check that refusals arrive as authenticationFailed with a given message.
 */
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "Base/HostError.hpp"
#include "MacHostCore/Identity/HostIdentity.hpp"
#include "MacHostCore/Pairing/PairingStore.hpp"
#include "support/HexBytes.hpp"
#include "support/TemporaryDirectory.hpp"

namespace vemora::test {

using namespace std::chrono_literals;
using std::chrono::system_clock;

// Runs one store operation to completion on the test's io_context.
template <typename T>
T runToEnd(asio::io_context& io, asio::awaitable<T> operation) {
  // The future holds either the result or the exception the coroutine ended with, and get rethrows
  // the exception.
  std::future<T> result = asio::co_spawn(io, std::move(operation), asio::use_future);
  // run returns once it is out of work and leaves the context stopped, so each call must restart
  // it before running again.
  io.restart();
  io.run();
  return result.get();
}

// The error an operation ends with, or none when it succeeds.
template <typename T>
std::exception_ptr failureOf(asio::io_context& io, asio::awaitable<T> operation) {
  try {
    runToEnd(io, std::move(operation));
    return nullptr;
  } catch (...) {
    return std::current_exception();
  }
}

inline void expectRefusal(std::exception_ptr failure, const std::string& message) {
  // An ASSERT here ends only this helper, not the calling test.
  ASSERT_TRUE(failure) << "expected the refusal \"" << message << "\"";
  try {
    std::rethrow_exception(failure);
  } catch (const HostError& error) {
    EXPECT_EQ(error, HostError::authenticationFailed(message));
  } catch (const std::exception& error) {
    ADD_FAILURE() << "expected \"" << message << "\", got " << error.what();
  }
}

inline std::string readText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Decodes standard Base64, first restoring any '=' padding the text leaves off.
inline Bytes base64Decoded(std::string text) {
  while (text.size() % 4 != 0) text.push_back('=');
  Bytes bytes(text.size() / 4 * 3);
  int length =
      EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (length < 0) throw std::invalid_argument("not Base64");
  // EVP_DecodeBlock also counts the zero bytes that padding stands for. A 44-character token
  // ending in one '=' decodes to 33 bytes, which are trimmed to 32.
  std::size_t padding = static_cast<std::size_t>(std::count(text.end() - 2, text.end(), '='));
  bytes.resize(static_cast<std::size_t>(length) - padding);
  return bytes;
}

// The JSON record inside a pairing URL.
inline nlohmann::json pairingRecord(const std::string& url) {
  const std::string prefix = "vemora://pair?d=";
  if (url.rfind(prefix, 0) != 0) throw std::invalid_argument("not a pairing URL");
  std::string text = url.substr(prefix.size());
  // Maps the base64url alphabet back to the standard one that the OpenSSL decoder expects.
  std::replace(text.begin(), text.end(), '-', '+');
  std::replace(text.begin(), text.end(), '_', '/');
  Bytes json = base64Decoded(text);
  return nlohmann::json::parse(json.begin(), json.end());
}

// The token travels in the record as standard Base64 text.
inline Bytes pairingTokenOf(const ActivePairingWindow& window) {
  return base64Decoded(pairingRecord(window.qrPayload).at("pairing_token").get<std::string>());
}

inline HostIdentity testIdentity() {
  // The hash is fixed so that expected JSON can spell it out, and the host ID is the hex of its
  // first 16 bytes.
  Bytes spkiHash = hexBytes("00112233445566778899aabbccddeeff f0e1d2c3b4a5968778695a4b3c2d1e0f");
  // The store reads only these two fields.
  HostIdentity identity;
  identity.hostID = hexString(std::span(spkiHash).first(16));
  identity.subjectPublicKeyInfoSHA256 = spkiHash;
  return identity;
}

// A store on a fresh state directory whose clock the test sets.
class PairingStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path stateDirectory() const { return root_.path() / "state" / "host"; }
  std::filesystem::path stateFile() const { return stateDirectory() / "trusted-devices.json"; }

  std::unique_ptr<PairingStore> makeStore() {
    // The clock reads the fixture's now at each call, so a test may move time between operations
    // on the same store.
    return std::make_unique<PairingStore>(io.get_executor(), stateDirectory(), [this] { return now; });
  }

  ActivePairingWindow openWindow(PairingStore& store,
                                 std::chrono::duration<double> duration = std::chrono::seconds(300)) {
    return runToEnd(io, store.openPairingWindow(testIdentity(), "Studio", "192.168.1.20", 54321, duration));
  }

  // Opens a fresh window and presents its own token, so each call pairs one more device.
  HostSessionGrant pair(PairingStore& store, const std::string& name = "Pixel") {
    Bytes token = pairingTokenOf(openWindow(store));
    return runToEnd(io, store.acceptPairingToken(token, name, "android", "2.4.1"));
  }

  // A non-empty directory where the device file belongs: rename() cannot replace
  // it, whatever the permissions (the tests may run as root).
  void obstructStateFile() const {
    std::filesystem::remove(stateFile());
    std::filesystem::create_directories(stateFile() / "in-the-way");
  }

  std::vector<std::string> stateDirectoryEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(stateDirectory())) {
      names.push_back(entry.path().filename().string());
    }
    // Sorted so tests can compare the result with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  asio::io_context io;
  system_clock::time_point now = system_clock::time_point(1'700'000'000'123ms);

 private:
  TemporaryDirectory root_;
};

}  // namespace vemora::test
