/*
 * Runs a blocking HTTPS test server. One thread accepts on loopback, and each connection gets its
 * own thread that does the TLS handshake, reads the request head, records it and hands an Exchange
 * to the test's handler. The records sit behind one mutex shared with Exchange, and changed_ wakes
 * waitForRequests once a head is stored. The destructor first shuts down every open socket so that
 * blocked reads fail, and only then joins all the threads.
 */
#include "HttpsTestServer.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>
#include <cctype>
#include <sstream>

namespace vemora::test {

namespace {

// Caps the buffered request head. A head longer than this makes read_until throw, and serve's
// catch then drops the connection.
constexpr std::size_t headLimit = 64 * 1024;

// Header names compare ASCII letters case-insensitively; the cast to unsigned char keeps tolower
// defined for bytes above 127.
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The request line is split on whitespace, keeping method and target and dropping the version.
// Header lines lose a trailing CR, and their values lose leading spaces, so an all-space value
// becomes empty. Lines with no colon, such as the closing blank line, are skipped.
ReceivedRequest parsedHead(const std::string& head) {
  ReceivedRequest request;
  request.head = head;
  std::istringstream lines(head);
  std::string line;
  std::getline(lines, line);
  std::istringstream requestLine(line);
  requestLine >> request.method >> request.target;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    request.headers.emplace_back(line.substr(0, colon), value);
  }
  return request;
}

}  // namespace

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (sameName(field, name)) return value;
  }
  return std::nullopt;
}

// Returns a copy under the shared mutex, since readBody fills in the body from this connection's
// thread.
ReceivedRequest HttpsTestServer::Exchange::request() const {
  std::lock_guard lock(mutex_);
  return *record_;
}

std::string HttpsTestServer::Exchange::readBody() {
  // A missing Content-Length reads as 0; a non-numeric one makes stoul throw, which ends the
  // connection.
  const std::size_t length = std::stoul(request().header("Content-Length").value_or("0"));
  // read_until may already have pulled part of the body into the buffer, so only the rest is read:
  // with a Content-Length of 100 and 30 bytes buffered, it reads 70 more.
  if (buffered_.size() < length) asio::read(stream_, buffered_, asio::transfer_exactly(length - buffered_.size()));
  std::string body(asio::buffers_begin(buffered_.data()), asio::buffers_begin(buffered_.data()) + length);
  buffered_.consume(length);
  std::lock_guard lock(mutex_);
  record_->body = body;
  return body;
}

void HttpsTestServer::Exchange::write(std::string_view bytes) { asio::write(stream_, asio::buffer(bytes)); }

// The body is read before answering so that the record shows it.
void HttpsTestServer::answerOk(Exchange& exchange) {
  exchange.readBody();
  exchange.write(response(200, "OK", "ok"));
}

std::string HttpsTestServer::response(int status, const std::string& reason, const std::string& body,
                                      const std::vector<std::string>& extraHeaderLines) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  for (const auto& line : extraHeaderLines) text += line + "\r\n";
  // Content-Length counts the body's bytes, for example 2 for "ok".
  text += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  return text;
}

HttpsTestServer::HttpsTestServer(const TestCertificateAuthority::Identity& identity, Handler handler)
    : handler_(std::move(handler)) {
  tls_.use_certificate_chain(asio::buffer(identity.certificatePEM));
  tls_.use_private_key(asio::buffer(identity.privateKeyPEM), asio::ssl::context::pem);
  // Port 0 lets the system pick a free port, which is read back after bind.
  asio::ip::tcp::endpoint loopback(asio::ip::make_address("127.0.0.1"), 0);
  acceptor_.open(loopback.protocol());
  acceptor_.bind(loopback);
  acceptor_.listen();
  port_ = acceptor_.local_endpoint().port();
  // Started last, so the acceptor and TLS context are ready when accept runs.
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

HttpsTestServer::~HttpsTestServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int socket : openSockets_) ::shutdown(socket, SHUT_RDWR);
  }
  // Wakes the blocked accept.
  ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
  // The accept thread is joined first because it appends to connectionThreads_; once it has
  // stopped, that list no longer changes.
  acceptThread_.join();
  for (auto& thread : connectionThreads_) thread.join();
}

std::string HttpsTestServer::url(const std::string& path) const {
  return "https://localhost:" + std::to_string(port_) + path;
}

std::size_t HttpsTestServer::connectionCount() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

std::vector<ReceivedRequest> HttpsTestServer::requests() const {
  std::lock_guard lock(mutex_);
  std::vector<ReceivedRequest> copies;
  for (const auto& request : requests_) copies.push_back(*request);
  return copies;
}

bool HttpsTestServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate rechecks the count on every wake and returns at once when enough heads have
  // already arrived.
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void HttpsTestServer::acceptLoop() {
  for (;;) {
    asio::ip::tcp::socket socket(io_);
    asio::error_code error;
    acceptor_.accept(socket, error);
    // The lock is taken only after accept returns, so a blocked accept never holds the mutex. A
    // connection accepted once stopping_ is set is dropped along with the socket here.
    std::lock_guard lock(mutex_);
    if (error || stopping_) return;
    ++connections_;
    // Recorded before the thread starts, so the destructor can shut it down.
    openSockets_.push_back(socket.native_handle());
    connectionThreads_.emplace_back([this, socket = std::move(socket)]() mutable { serve(std::move(socket)); });
  }
}

void HttpsTestServer::serve(asio::ip::tcp::socket socket) {
  // Kept before the socket moves into the stream, so that it can be removed from openSockets_ at
  // the end.
  const int descriptor = socket.native_handle();
  {
    asio::ssl::stream<asio::ip::tcp::socket> stream(std::move(socket), tls_);
    try {
      stream.handshake(asio::ssl::stream_base::server);
      asio::streambuf buffered(headLimit);
      const std::size_t headLength = asio::read_until(stream, buffered, "\r\n\r\n");
      std::string head(asio::buffers_begin(buffered.data()),
                       asio::buffers_begin(buffered.data()) + static_cast<std::ptrdiff_t>(headLength));
      // Only the head is consumed; bytes past the blank line stay buffered for readBody.
      buffered.consume(headLength);
      auto record = std::make_shared<ReceivedRequest>(parsedHead(head));
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(record);
      }
      // The record is published before the handler runs, so a test waiting for heads wakes even
      // while the handler holds the answer back.
      changed_.notify_all();
      Exchange exchange(stream, buffered, record, mutex_);
      handler_(exchange);
      // One close_notify, without waiting for the client's.
      SSL_shutdown(stream.native_handle());
    } catch (const std::exception&) {
      // The client went away or the handshake failed: nothing more to serve.
    }
    std::lock_guard lock(mutex_);
    // Removed so that the destructor only shuts down descriptors of connections still being
    // served.
    std::erase(openSockets_, descriptor);
  }
}

}  // namespace vemora::test
