#pragma once

// A scripted phone for end-to-end tests: it reads the pairing URL as the phone
// app does, connects over real TLS with the host's key pinned to the URL's
// spki_sha256, pairs or resumes, says hello, sends commands, collects everything
// the host sends, and seals pointer datagrams with the key of its host hello.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "Base/Async/SpawnTask.hpp"
#include "Base/Async/WakeSlot.hpp"
#include "MacHostCore/Crypto/SHA256.hpp"
#include "support/TestTlsClient.hpp"
#include "support/UdpDatagramSealer.hpp"

namespace vemora::test {

// The record a phone reads from "vemora://pair?d=...".
struct PairingCode {
  int formatVersion = 0;
  std::string hostID;
  std::string hostName;
  std::string hostAddress;
  std::uint16_t hostPort = 0;
  std::string spkiSHA256;
  Bytes pairingToken;
  std::int64_t expiresAt = 0;
};

inline Bytes base64URLDecoded(std::string text) {
  for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (text.size() % 4 != 0) text.push_back('=');
  Bytes decoded(text.size() / 4 * 3);
  int length = EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(text.data()),
                               static_cast<int>(text.size()));
  if (length < 0) throw std::runtime_error("pairing URL is not base64url");
  std::size_t padding = static_cast<std::size_t>(std::count(text.end() - 2, text.end(), '='));
  decoded.resize(static_cast<std::size_t>(length) - padding);
  return decoded;
}

inline PairingCode parsePairingURL(const std::string& url) {
  static const std::string prefix = "vemora://pair?d=";
  if (!url.starts_with(prefix)) throw std::runtime_error("not a pairing URL");
  Bytes json = base64URLDecoded(url.substr(prefix.size()));
  auto record = nlohmann::json::parse(json.begin(), json.end());
  PairingCode code;
  code.formatVersion = record.at("v").get<int>();
  code.hostID = record.at("host_id").get<std::string>();
  code.hostName = record.at("host_name").get<std::string>();
  code.hostAddress = record.at("host_address").get<std::string>();
  code.hostPort = record.at("host_port").get<std::uint16_t>();
  code.spkiSHA256 = record.at("spki_sha256").get<std::string>();
  code.pairingToken = base64URLDecoded(record.at("pairing_token").get<std::string>());
  code.expiresAt = record.at("expires_at").get<std::int64_t>();
  return code;
}

// The lowercase hex SHA-256 of a DER certificate's public-key info.
inline std::string spkiSHA256OfCertificate(const Bytes& certificateDER) {
  const unsigned char* cursor = certificateDER.data();
  std::unique_ptr<X509, decltype(&X509_free)> certificate(
      d2i_X509(nullptr, &cursor, static_cast<long>(certificateDER.size())), &X509_free);
  if (!certificate) throw std::runtime_error("the host sent no readable certificate");
  unsigned char* der = nullptr;
  int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate.get()), &der);
  if (length <= 0) throw std::runtime_error("the host certificate has no public key");
  Bytes info(der, der + length);
  OPENSSL_free(der);
  return hexString(sha256(info));
}

// An envelope as the phone builds it; the test sets the payload.
inline Vemora_V1_Envelope phoneEnvelope(Vemora_V1_MessageType type, std::uint64_t requestID = 0,
                                        std::uint32_t flags = 0) {
  Vemora_V1_Envelope envelope;
  envelope.set_version(kProtocolVersion);
  envelope.set_msg_type(type);
  envelope.set_request_id(requestID);
  envelope.set_flags(flags);
  return envelope;
}

// The phone's first message: pairing with the code's token.
inline Vemora_V1_Envelope pairingRequest(const PairingCode& code, const std::string& deviceName) {
  Vemora_V1_Envelope request = phoneEnvelope(v1::MESSAGE_TYPE_PAIRING_REQUEST, 1);
  auto* pairing = request.mutable_pairing_request();
  pairing->set_pairing_token(std::string(code.pairingToken.begin(), code.pairingToken.end()));
  pairing->set_client_device_name(deviceName);
  pairing->set_client_platform("iOS");
  pairing->set_client_version("1.0");
  pairing->set_expected_host_id(code.hostID);
  return request;
}

// The hello that follows an accepted pairing or resume.
inline Vemora_V1_Envelope clientHello(const Bytes& noncePrefix) {
  Vemora_V1_Envelope request = phoneEnvelope(v1::MESSAGE_TYPE_CLIENT_HELLO, 2);
  request.mutable_client_hello()->set_client_device_name("Test Phone");
  request.mutable_client_hello()->set_udp_nonce_prefix(std::string(noncePrefix.begin(), noncePrefix.end()));
  return request;
}

class TestPhone : public std::enable_shared_from_this<TestPhone> {
 public:
  // Connects to the host on 127.0.0.1 and refuses a host whose key is not the one
  // the pairing URL promised.
  static asio::awaitable<std::shared_ptr<TestPhone>> connect(std::uint16_t port, std::string spkiSHA256) {
    // Named arguments, as TestTlsClient::connect explains.
    const asio::ip::tcp::endpoint host(asio::ip::make_address("127.0.0.1"), port);
    co_return co_await connect(host, spkiSHA256);
  }
  // The same with the host at another address.
  static asio::awaitable<std::shared_ptr<TestPhone>> connect(asio::ip::tcp::endpoint host, std::string spkiSHA256) {
    const TestTlsClientOptions options;
    auto client = co_await TestTlsClient::connect(host, options);
    if (spkiSHA256OfCertificate(client->peer().certificateDER) != spkiSHA256) {
      throw std::runtime_error("the host's key is not the one the pairing URL names");
    }
    auto executor = co_await asio::this_coro::executor;
    std::shared_ptr<TestPhone> phone(new TestPhone(executor, client));
    phone->startReading();
    co_return phone;
  }

  // Connects to the host `code` names and pairs with it; throws when refused.
  static asio::awaitable<std::shared_ptr<TestPhone>> paired(PairingCode code) {
    std::shared_ptr<TestPhone> phone = co_await connect(code.hostPort, code.spkiSHA256);
    Vemora_V1_PairingResult result = co_await phone->pair(code);
    if (!result.success()) throw std::runtime_error("pairing failed: " + result.error_message());
    co_return phone;
  }

  // Pairs with the code's token; returns the host's result. (Overloads rather than
  // default arguments: g++ 12 destroys a coroutine's default argument twice.)
  asio::awaitable<Vemora_V1_PairingResult> pair(PairingCode code) { return pair(std::move(code), "Test Phone"); }
  asio::awaitable<Vemora_V1_PairingResult> pair(PairingCode code, std::string deviceName) {
    co_await send(pairingRequest(code, deviceName));
    Vemora_V1_Envelope answer = co_await next();
    if (!answer.has_pairing_result()) throw std::runtime_error("expected a pairing result");
    if (answer.pairing_result().success()) sessionToken = bytesOf(answer.pairing_result().session_token());
    co_return answer.pairing_result();
  }

  asio::awaitable<Vemora_V1_SessionResumeResult> resume(Bytes token, std::string expectedHostID) {
    Vemora_V1_Envelope request = phoneEnvelope(v1::MESSAGE_TYPE_SESSION_RESUME, 1);
    request.mutable_session_resume()->set_session_token(std::string(token.begin(), token.end()));
    request.mutable_session_resume()->set_expected_host_id(expectedHostID);
    co_await send(request);
    Vemora_V1_Envelope answer = co_await next();
    if (!answer.has_session_resume_result()) throw std::runtime_error("expected a session resume result");
    if (answer.session_resume_result().has_new_session_token()) {
      sessionToken = bytesOf(answer.session_resume_result().new_session_token());
    }
    co_return answer.session_resume_result();
  }

  // Sends the client hello with a 4-byte nonce prefix; returns the host hello and
  // keeps its UDP key for sealing datagrams. The host state that follows is left
  // for the test to read.
  asio::awaitable<Vemora_V1_HostHello> hello() { return hello(Bytes{0xA1, 0xB2, 0xC3, 0xD4}); }
  asio::awaitable<Vemora_V1_HostHello> hello(Bytes noncePrefix) {
    noncePrefix_ = noncePrefix;
    co_await send(clientHello(noncePrefix));
    Vemora_V1_Envelope answer = co_await next();
    if (!answer.has_host_hello()) throw std::runtime_error("expected a host hello");
    udpKey_ = bytesOf(answer.host_hello().udp_key());
    co_return answer.host_hello();
  }

  asio::awaitable<void> send(Vemora_V1_Envelope envelope) { co_await client_->sendEnvelope(std::move(envelope)); }

  // The next envelope the host sent; throws when none comes within `timeout` or
  // the connection ended first.
  asio::awaitable<Vemora_V1_Envelope> next() { return next(std::chrono::seconds(5)); }
  asio::awaitable<Vemora_V1_Envelope> next(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (!inbox_.empty()) {
          Vemora_V1_Envelope envelope = std::move(inbox_.front());
          inbox_.pop_front();
          co_return envelope;
        }
        if (closed_) throw std::runtime_error("the host closed the connection");
      }
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) throw std::runtime_error("no envelope from the host in time");
      co_await arrival_->waitFor(deadline - now);
    }
  }

  // True once the host has ended the connection and everything it sent was read.
  asio::awaitable<bool> closedWithin(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (isClosed()) co_return true;
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) co_return false;
      co_await arrival_->waitFor(deadline - now);
    }
  }

  bool isClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  // Whether the host ended the connection with a TLS close_notify, so that what
  // it sent last is known to be whole, rather than cutting it.
  bool endedCleanly() const {
    std::lock_guard lock(mutex_);
    return closed_ && end_ == asio::error::eof;
  }

  // Seals an envelope as this phone's next pointer datagram.
  Bytes seal(const Vemora_V1_Envelope& envelope) {
    return sealUdpDatagram(udpKey_, noncePrefix_, ++sequence_, envelope);
  }

  // Sends raw bytes as one datagram to the host's UDP port on 127.0.0.1.
  asio::awaitable<void> sendDatagram(Bytes datagram, std::uint16_t udpPort) {
    asio::ip::udp::socket socket(co_await asio::this_coro::executor, asio::ip::udp::v4());
    asio::ip::udp::endpoint host(asio::ip::make_address("127.0.0.1"), udpPort);
    co_await socket.async_send_to(asio::buffer(datagram), host, asio::use_awaitable);
  }

  asio::awaitable<void> vanish() { co_await client_->vanish(); }
  // Ends TLS with a close_notify and closes the connection, not waiting for the
  // host's answer.
  asio::awaitable<void> leave() { co_await client_->leave(); }

  // Reads nothing after the envelope that is arriving now, like an app that froze:
  // the host's sends stall once the connection's buffers are full.
  void stopReading() {
    std::lock_guard lock(mutex_);
    stoppedReading_ = true;
  }

  Bytes sessionToken;

 private:
  TestPhone(asio::any_io_executor executor, std::shared_ptr<TestTlsClient> client)
      : executor_(std::move(executor)), client_(std::move(client)), arrival_(WakeSlot::make()) {}

  void startReading() {
    std::weak_ptr<TestPhone> weak = weak_from_this();
    auto client = client_;
    auto arrival = arrival_;
    spawnTask(executor_, [weak, client, arrival](TaskHandle) -> asio::awaitable<void> {
      for (;;) {
        std::optional<Vemora_V1_Envelope> envelope;
        asio::error_code end;
        try {
          envelope = co_await client->receiveEnvelope();
        } catch (const asio::system_error& error) {
          end = error.code();
        } catch (...) {
        }
        auto phone = weak.lock();
        if (!phone) co_return;
        {
          std::lock_guard lock(phone->mutex_);
          if (envelope) {
            phone->inbox_.push_back(std::move(*envelope));
          } else {
            phone->closed_ = true;
            phone->end_ = end;
          }
        }
        arrival->wake();
        if (!envelope || phone->stoppedReading()) co_return;
      }
    });
  }

  bool stoppedReading() const {
    std::lock_guard lock(mutex_);
    return stoppedReading_;
  }

  asio::any_io_executor executor_;
  std::shared_ptr<TestTlsClient> client_;
  std::shared_ptr<WakeSlot> arrival_;
  mutable std::mutex mutex_;
  std::deque<Vemora_V1_Envelope> inbox_;
  bool closed_ = false;
  // What ended the stream, once closed.
  asio::error_code end_;
  bool stoppedReading_ = false;
  Bytes udpKey_;
  Bytes noncePrefix_;
  std::uint64_t sequence_ = 0;
};

}  // namespace vemora::test
