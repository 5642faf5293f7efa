#include "MacHostCore/Transport/PlainTcpChannel.hpp"

#include <openssl/ssl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <asio/associated_executor.hpp>
#include <asio/bind_executor.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/ssl/error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>
#include <string>
#include <utility>

#include "Base/Async/SpawnTask.hpp"
#include "Base/HostError.hpp"
#include "MacHostCore/Crypto/DataUtilities.hpp"
#include "MacHostCore/Protocol/MessageCoding.hpp"

namespace vemora {

namespace {

std::exception_ptr closedError() { return std::make_exception_ptr(asio::system_error(asio::error::operation_aborted)); }

// A TLS record's header: its content type, the protocol's version (major 3) and
// the length of what follows, at most 2^14 bytes in a plaintext record, as a
// ClientHello's is.
constexpr std::size_t kRecordHeaderSize = 5;
constexpr std::uint8_t kHandshakeRecord = 22;
constexpr std::uint8_t kRecordMajorVersion = 3;
constexpr std::size_t kLongestPlaintextRecord = 16'384;
// How long a wait for the first record pauses when the kernel woke it short of
// what it waits for, which it may do under memory pressure.
constexpr auto kShortWakePause = std::chrono::milliseconds(20);

std::chrono::steady_clock::rep steadyNow() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

void setReceiveLowWater(int descriptor, std::size_t bytes) {
  const int value = static_cast<int>(bytes);
  ::setsockopt(descriptor, SOL_SOCKET, SO_RCVLOWAT, &value, sizeof value);
}

// A peer that simply went away ends the stream as an orderly close does: for the
// host all of these mean the phone is gone. Without a TLS close_notify the stream
// is "truncated"; a peer whose socket closed with data still unread (a TLS 1.3
// session ticket, say) resets the connection instead.
bool isEndOfStream(const asio::error_code& error) {
  return error == asio::error::eof || error == asio::ssl::error::stream_truncated ||
         error == asio::error::connection_reset;
}

Bytes frameOf(const Vemora_V1_Envelope& envelope) {
  const Bytes encoded = encodeMessage(envelope);
  if (encoded.empty() || encoded.size() > PlainTcpChannel::maxMessageSize) {
    throw HostError::protocolViolation("Envelope too large: " + std::to_string(encoded.size()) + " bytes.");
  }
  Bytes frame;
  frame.reserve(encoded.size() + 4);
  DataUtilities::appendUInt32BE(static_cast<std::uint32_t>(encoded.size()), frame);
  frame.insert(frame.end(), encoded.begin(), encoded.end());
  return frame;
}

}  // namespace

template <class Buffers, class Token>
auto PlainTcpChannel::TlsSocket::async_read_some(const Buffers& buffers, Token&& token) {
  auto initiation = [this](auto handler, const Buffers& readInto) {
    asio::any_io_executor executor = asio::get_associated_executor(handler, socket_.get_executor());
    auto delivered = [channel = channel_, executor, handler = std::move(handler)](asio::error_code error,
                                                                                  std::size_t read) mutable {
      channel->deliverRead(std::move(handler), executor, error, read);
    };
    socket_.async_read_some(readInto, asio::bind_executor(executor, std::move(delivered)));
  };
  return asio::async_initiate<Token, void(asio::error_code, std::size_t)>(initiation, token, buffers);
}

template <class Buffers, class Token>
auto PlainTcpChannel::TlsSocket::async_write_some(const Buffers& buffers, Token&& token) {
  auto initiation = [this](auto handler, const Buffers& writeFrom) {
    asio::any_io_executor executor = asio::get_associated_executor(handler, socket_.get_executor());
    auto written = [channel = channel_, handler = std::move(handler)](asio::error_code error,
                                                                      std::size_t sent) mutable {
      // The host's flight has gone out: from now on the peer is the one to answer.
      if (channel->handshaking_ && sent > 0) channel->hear();
      std::move(handler)(error, sent);
    };
    socket_.async_write_some(writeFrom, asio::bind_executor(executor, std::move(written)));
  };
  return asio::async_initiate<Token, void(asio::error_code, std::size_t)>(initiation, token, buffers);
}

std::shared_ptr<PlainTcpChannel> PlainTcpChannel::make(asio::ip::tcp::socket socket,
                                                       std::shared_ptr<asio::ssl::context> context,
                                                       std::shared_ptr<StrangerLimit::Slot> slot,
                                                       std::shared_ptr<HandshakeTurns> turns, SleepFunction sleep) {
  std::shared_ptr<PlainTcpChannel> channel(
      new PlainTcpChannel(std::move(socket), std::move(context), std::move(slot), std::move(turns), std::move(sleep)));
  spawnTask(channel->strand_, performHandshake(channel));
  return channel;
}

PlainTcpChannel::PlainTcpChannel(asio::ip::tcp::socket socket, std::shared_ptr<asio::ssl::context> context,
                                 std::shared_ptr<StrangerLimit::Slot> slot, std::shared_ptr<HandshakeTurns> turns,
                                 SleepFunction sleep)
    : context_(std::move(context)),
      strand_(asio::make_strand(socket.get_executor())),
      socket_(std::move(socket)),
      turns_(std::move(turns)),
      waitingSince_(steadyNow()),
      sleep_(std::move(sleep)),
      slot_(std::move(slot)) {}

asio::awaitable<void> PlainTcpChannel::performHandshake(std::shared_ptr<PlainTcpChannel> self) {
  std::exception_ptr failure = co_await self->awaitFirstRecord();
  if (!failure) {
    self->heard_ = true;
    self->hear();
    // Making the TLS state and starting the handshake is a step of its own.
    co_await self->awaitTurn();
  }
  // The close may have come while the record was on its way, or the turn.
  if (!failure && self->socketClosed_) failure = closedError();
  // Refused once strangers are served no more, by a stop that closes them too.
  if (!failure && self->slot_ && !self->slot_->mayBeginTls()) failure = closedError();
  if (!failure) {
    asio::error_code error;
    self->stream_.emplace(TlsSocket(std::move(self->socket_), *self), *self->context_);
    self->handshaking_ = true;
    co_await self->stream_->async_handshake(asio::ssl::stream_base::server,
                                            asio::redirect_error(asio::use_awaitable, error));
    self->handshaking_ = false;
    failure = self->failureOf(error);
    if (!failure) {
      self->hear();
      self->turns_->finished(self->source());
    }
  }
  self->handshake_.set(failure);
}

asio::awaitable<void> PlainTcpChannel::awaitTurn() {
  // The turn lasts until this coroutine next waits: resumed from the turn's step.
  auto takeTurn = [this](auto resume) {
    auto waiting = std::make_shared<decltype(resume)>(std::move(resume));
    waitingTurn_ = turns_->take(source(), HandshakeTurns::Kind::opening, waitingSince(), strand_, [this, waiting] {
      waitingTurn_.reset();
      std::move (*waiting)();
    });
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(takeTurn, asio::use_awaitable);
}

const std::string& PlainTcpChannel::source() const {
  static const std::string unknown;
  return slot_ ? slot_->source() : unknown;
}

asio::awaitable<std::exception_ptr> PlainTcpChannel::awaitFirstRecord() {
  asio::error_code error;
  std::array<std::uint8_t, kRecordHeaderSize> header{};
  if (!co_await awaitReceived(kRecordHeaderSize, error)) co_return failureOf(error);
  if (::recv(socket_.native_handle(), header.data(), header.size(), MSG_PEEK | MSG_DONTWAIT) !=
      static_cast<ssize_t>(header.size())) {
    co_return failureOf(asio::error_code(errno, asio::error::get_system_category()));
  }
  const std::size_t length = static_cast<std::size_t>(header[3]) << 8 | header[4];
  if (header[0] != kHandshakeRecord || header[1] != kRecordMajorVersion || length == 0 ||
      length > kLongestPlaintextRecord) {
    co_return std::make_exception_ptr(
        HostError::protocolViolation("The connection did not begin with a TLS handshake."));
  }
  if (!co_await awaitReceived(kRecordHeaderSize + length, error)) co_return failureOf(error);
  // TLS reads as it likes from here on.
  setReceiveLowWater(socket_.native_handle(), 1);
  co_return nullptr;
}

asio::awaitable<bool> PlainTcpChannel::awaitReceived(std::size_t count, asio::error_code& error) {
  // Readable, for the kernel, only once `count` bytes have come, or the peer ended.
  setReceiveLowWater(socket_.native_handle(), count);
  for (bool woken = false;; woken = true) {
    const Received received = receivedSoFar();
    if (received.bytes >= count) co_return true;
    if (received.ended) {
      error = asio::error::eof;
      co_return false;
    }
    if (woken) {
      // Woken short of the mark: waiting again at once would wake again at once.
      asio::steady_timer pause(strand_, kShortWakePause);
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
    }
    co_await socket_.async_wait(asio::socket_base::wait_read, asio::redirect_error(asio::use_awaitable, error));
    if (!error && socketClosed_) error = asio::error::operation_aborted;
    if (error) co_return false;
  }
}

PlainTcpChannel::Received PlainTcpChannel::receivedSoFar() {
  const int descriptor = socket_.native_handle();
  int waiting = 0;
  if (::ioctl(descriptor, FIONREAD, &waiting) != 0) return {0, true};
  pollfd polled{descriptor, POLLRDHUP, 0};
  const bool ended = ::poll(&polled, 1, 0) > 0 && (polled.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  return {static_cast<std::size_t>(waiting), ended};
}

void PlainTcpChannel::hear() { waitingSince_ = steadyNow(); }

template <class Handler>
void PlainTcpChannel::deliverRead(Handler handler, asio::any_io_executor executor, asio::error_code error,
                                  std::size_t read) {
  if (!handshaking_ || read == 0) {
    std::move(handler)(error, read);
    return;
  }
  // Read just before the close, whose hurry has passed: no turn is taken.
  if (closeRequested_) {
    std::move(handler)(asio::error_code(asio::error::operation_aborted), std::size_t{0});
    return;
  }
  auto waiting = std::make_shared<Handler>(std::move(handler));
  auto step = [self = shared_from_this(), waiting, error, read] {
    self->waitingTurn_.reset();
    // An evicted stranger's record costs no key exchange.
    if (self->closeRequested_) {
      std::move (*waiting)(asio::error_code(asio::error::operation_aborted), std::size_t{0});
    } else {
      std::move (*waiting)(error, read);
    }
  };
  waitingTurn_ =
      turns_->take(source(), HandshakeTurns::Kind::continuation, waitingSince(), std::move(executor), std::move(step));
}

std::exception_ptr PlainTcpChannel::failureOf(const asio::error_code& error) const {
  if (!error) return nullptr;
  // The close may fall between two steps of a TLS operation, whose next step then
  // meets a closed socket, refused by asio as a "Bad file descriptor" without
  // touching any descriptor: the operation was ended by the close.
  if (socketClosed_) return closedError();
  if (isEndOfStream(error)) return std::make_exception_ptr(HostError::transportUnavailable("TCP connection closed."));
  return std::make_exception_ptr(asio::system_error(error));
}

bool PlainTcpChannel::hasSentAnything() const { return heard_ && !closeRequested_; }

std::chrono::steady_clock::time_point PlainTcpChannel::waitingSince() const {
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(waitingSince_.load()));
}

asio::awaitable<void> PlainTcpChannel::awaitHandshake() const {
  std::exception_ptr failure = co_await handshake_.wait();
  if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> PlainTcpChannel::sendEnvelope(Vemora_V1_Envelope envelope) {
  Bytes frame = frameOf(envelope);
  if (closeRequested_) std::rethrow_exception(closedError());
  auto send = [self = shared_from_this(), frame = std::move(frame)]() mutable -> asio::awaitable<std::exception_ptr> {
    co_return co_await self->sendOnStrand(std::move(frame));
  };
  std::exception_ptr failure = co_await runOnStrand(strand_, send);
  if (failure) std::rethrow_exception(failure);
}

std::exception_ptr PlainTcpChannel::sendRefusal() const {
  if (closeRequested_) return closedError();
  return writeFailure_;
}

asio::awaitable<std::exception_ptr> PlainTcpChannel::sendOnStrand(Bytes frame) {
  if (std::exception_ptr refusal = sendRefusal()) co_return refusal;
  if (writerRunning_) {
    OneShot<std::exception_ptr> written;
    pendingFrames_.push_back({std::move(frame), written});
    co_return co_await written.wait();
  }
  // Nothing is going out, so this frame leaves at once from its sender's own
  // coroutine, and the sender resumes straight from the write's completion: a
  // command's answer costs no writer task and no wake-up. Frames that queue up
  // meanwhile, and the goodbye, go to a writer task after it.
  writerRunning_ = true;
  std::exception_ptr failure = co_await handshake_.wait();
  if (!failure) failure = sendRefusal();
  if (!failure) failure = co_await writeFrame(std::move(frame));
  if (pendingFrames_.empty() && !closeRequested_) {
    writerRunning_ = false;
  } else {
    spawnTask(strand_, writeFrames(shared_from_this()));
  }
  co_return failure;
}

void PlainTcpChannel::startWriter() {
  if (writerRunning_) return;
  writerRunning_ = true;
  spawnTask(strand_, writeFrames(shared_from_this()));
}

asio::awaitable<std::exception_ptr> PlainTcpChannel::writeFrame(Bytes frame) {
  asio::error_code error;
  co_await asio::async_write(*stream_, asio::buffer(frame), asio::redirect_error(asio::use_awaitable, error));
  // After a failed write the peer may hold part of a frame, so nothing more may
  // follow it on this stream.
  if (error) writeFailure_ = socketClosed_ ? closedError() : std::make_exception_ptr(asio::system_error(error));
  answered_ = answered_ || !error;
  co_return writeFailure_;
}

asio::awaitable<void> PlainTcpChannel::writeFrames(std::shared_ptr<PlainTcpChannel> self) {
  std::exception_ptr handshakeFailure = co_await self->handshake_.wait();
  while (!self->pendingFrames_.empty()) {
    PendingFrame next = std::move(self->pendingFrames_.front());
    self->pendingFrames_.pop_front();
    std::exception_ptr failure = handshakeFailure ? handshakeFailure : self->sendRefusal();
    if (!failure) failure = co_await self->writeFrame(std::move(next.frame));
    next.written.set(failure);
  }
  if (self->closeRequested_) {
    if (!handshakeFailure && !self->writeFailure_ && !self->socketClosed_) co_await self->sendCloseNotify();
    self->closeSocket();
    // The writer stays marked as running: nothing may follow the goodbye.
    co_return;
  }
  self->writerRunning_ = false;
}

asio::awaitable<void> PlainTcpChannel::sendCloseNotify() {
  // Marking the phone's close_notify as received already makes the shutdown send
  // ours and end at once: the phone may never answer, or never read at all.
  SSL* ssl = stream_->native_handle();
  SSL_set_shutdown(ssl, SSL_get_shutdown(ssl) | SSL_RECEIVED_SHUTDOWN);
  asio::error_code ignored;
  co_await stream_->async_shutdown(asio::redirect_error(asio::use_awaitable, ignored));
}

void PlainTcpChannel::sendCloseNotifyWithoutWaiting() {
  SSL* ssl = stream_->native_handle();
  SSL_set_shutdown(ssl, SSL_get_shutdown(ssl) | SSL_RECEIVED_SHUTDOWN);
  // A socket set non-blocking by us makes the write fail rather than wait when
  // the phone's window is full.
  asio::error_code ignored;
  stream_->lowest_layer().non_blocking(true, ignored);
  stream_->shutdown(ignored);
}

asio::awaitable<Vemora_V1_Envelope> PlainTcpChannel::receiveEnvelope() {
  if (closeRequested_) std::rethrow_exception(closedError());
  auto read = [self = shared_from_this()]() -> asio::awaitable<Vemora_V1_Envelope> {
    co_return co_await self->readEnvelope();
  };
  co_return co_await runOnStrand(strand_, read);
}

asio::awaitable<Vemora_V1_Envelope> PlainTcpChannel::readEnvelope() {
  co_await awaitHandshake();
  co_await fillBuffer(4);
  const std::uint32_t length = DataUtilities::readUInt32BE(take(4));
  const std::uint32_t longest = isStranger() ? maxStrangerMessageSize : maxMessageSize;
  if (length == 0 || length > longest) {
    throw HostError::protocolViolation("Invalid envelope length: " + std::to_string(length) + " bytes.");
  }
  co_await fillBuffer(length);
  // A whole frame is a step; what comes of one on its way is not.
  hear();
  co_return decodeMessage<Vemora_V1_Envelope>(take(length));
}

asio::awaitable<void> PlainTcpChannel::fillBuffer(std::size_t count) {
  while (buffer_.size() - consumed_ < count) {
    if (closeRequested_) std::rethrow_exception(closedError());
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(consumed_));
    consumed_ = 0;
    if (chunk_.empty()) chunk_.resize(receiveChunkSize);
    asio::error_code error;
    const std::size_t received =
        co_await stream_->async_read_some(asio::buffer(chunk_), asio::redirect_error(asio::use_awaitable, error));
    buffer_.insert(buffer_.end(), chunk_.begin(), chunk_.begin() + static_cast<std::ptrdiff_t>(received));
    if (std::exception_ptr failure = failureOf(error)) std::rethrow_exception(failure);
  }
}

std::span<const std::uint8_t> PlainTcpChannel::take(std::size_t count) {
  std::span<const std::uint8_t> taken(buffer_.data() + consumed_, count);
  consumed_ += count;
  return taken;
}

void PlainTcpChannel::close() {
  if (closeRequested_.exchange(true)) return;
  asio::post(strand_, [self = shared_from_this()] { self->closeOnStrand(); });
}

void PlainTcpChannel::closeOnStrand() {
  // A handshake step waiting for its turn fails now, and lets go of the stranger.
  if (waitingTurn_) turns_->hurry(*waitingTurn_);
  if (socketClosed_) return;
  // Without TLS begun there is no close_notify to send, nor anything being
  // written; a stranger is owed none, and a peer that never reads would keep it
  // and its place for the whole timeout. One that was answered (a refusal) would
  // read its whole answer as a truncated stream, though: it gets the goodbye
  // the socket takes at once, and no wait.
  if (!stream_ || isStranger()) {
    if (stream_ && answered_ && !writerRunning_ && !writeFailure_) sendCloseNotifyWithoutWaiting();
    closeSocket();
    return;
  }
  auto cutOff = [self = shared_from_this()](TaskHandle handle) -> asio::awaitable<void> {
    if (co_await self->sleep_(closeNotifyTimeout, handle)) self->closeSocket();
  };
  closeDeadline_ = spawnTask(strand_, cutOff);
  // The writer says goodbye once the frame it may be writing has left; an idle
  // channel starts one to do just that.
  startWriter();
}

bool PlainTcpChannel::isStranger() const { return slot_ && !slot_->released(); }

void PlainTcpChannel::closeSocket() {
  if (std::exchange(socketClosed_, true)) return;
  closeDeadline_.cancel();
  asio::error_code ignored;
  (stream_ ? stream_->lowest_layer() : socket_).close(ignored);
  // The descriptor is gone: the connection no longer counts against the limit.
  if (slot_) slot_->release();
  slot_.reset();
}

}  // namespace vemora
