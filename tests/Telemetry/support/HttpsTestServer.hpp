#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/streambuf.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TestCertificateAuthority.hpp"

namespace vemora::test {

// One request as the server read it.
struct ReceivedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  // The request line and header lines exactly as they arrived, blank line included.
  std::string head;
  // What the handler read of the body.
  std::string body;

  // The first field named `name`, letter case ignored.
  std::optional<std::string> header(std::string_view name) const;
};

// An HTTPS/1.1 server on 127.0.0.1 with a certificate of the test authority,
// one request per connection. Each connection is served on a thread of its own
// with blocking TLS, so a handler may wait for the test (always with a time
// limit) before it reads the body or answers.
class HttpsTestServer {
 public:
  class Exchange {
   public:
    ReceivedRequest request() const;
    // Reads the body that Content-Length announces and records it.
    std::string readBody();
    // Writes raw bytes of the answer; throws when the client has gone.
    void write(std::string_view bytes);

   private:
    friend class HttpsTestServer;
    Exchange(asio::ssl::stream<asio::ip::tcp::socket>& stream, asio::streambuf& buffered,
             std::shared_ptr<ReceivedRequest> record, std::mutex& mutex)
        : stream_(stream), buffered_(buffered), record_(std::move(record)), mutex_(mutex) {}
    asio::ssl::stream<asio::ip::tcp::socket>& stream_;
    asio::streambuf& buffered_;
    std::shared_ptr<ReceivedRequest> record_;
    std::mutex& mutex_;
  };
  using Handler = std::function<void(Exchange&)>;

  // Reads the body and answers 200 with the body "ok".
  static void answerOk(Exchange& exchange);
  // A complete answer with Content-Length and Connection: close.
  static std::string response(int status, const std::string& reason, const std::string& body,
                              const std::vector<std::string>& extraHeaderLines = {});

  explicit HttpsTestServer(const TestCertificateAuthority::Identity& identity, Handler handler = answerOk);
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "https://localhost:<port><path>"
  std::string url(const std::string& path) const;

  std::size_t connectionCount() const;
  // Every request whose head arrived, with what was read of its body.
  std::vector<ReceivedRequest> requests() const;
  // Whether `count` request heads arrived within `timeout`.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  void acceptLoop();
  void serve(asio::ip::tcp::socket socket);

  Handler handler_;
  asio::io_context io_;
  asio::ssl::context tls_{asio::ssl::context::tls_server};
  asio::ip::tcp::acceptor acceptor_{io_};
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::size_t connections_ = 0;
  std::vector<int> openSockets_;
  std::vector<std::shared_ptr<ReceivedRequest>> requests_;
  std::vector<std::thread> connectionThreads_;
  std::thread acceptThread_;
};

}  // namespace vemora::test
