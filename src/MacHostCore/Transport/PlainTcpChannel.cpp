#include "MacHostCore/Transport/PlainTcpChannel.hpp"

#include <openssl/ssl.h>
#include <sys/ioctl.h>

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/ssl/error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <string>
#include <utility>

#include "Base/Async/SpawnTask.hpp"
#include "Base/Async/WithLock.hpp"
#include "Base/HostError.hpp"
#include "MacHostCore/Crypto/DataUtilities.hpp"
#include "MacHostCore/Protocol/MessageCoding.hpp"

namespace vemora {

namespace {

std::exception_ptr closedError() { return std::make_exception_ptr(asio::system_error(asio::error::operation_aborted)); }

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

std::shared_ptr<PlainTcpChannel> PlainTcpChannel::make(asio::ip::tcp::socket socket,
                                                       std::shared_ptr<asio::ssl::context> context,
                                                       std::shared_ptr<StrangerLimit::Slot> slot, SleepFunction sleep) {
  std::shared_ptr<PlainTcpChannel> channel(
      new PlainTcpChannel(std::move(socket), std::move(context), std::move(slot), std::move(sleep)));
  spawnTask(channel->strand_, performHandshake(channel));
  return channel;
}

PlainTcpChannel::PlainTcpChannel(asio::ip::tcp::socket socket, std::shared_ptr<asio::ssl::context> context,
                                 std::shared_ptr<StrangerLimit::Slot> slot, SleepFunction sleep)
    : context_(std::move(context)),
      strand_(asio::make_strand(socket.get_executor())),
      socket_(std::move(socket)),
      sleep_(std::move(sleep)),
      slot_(std::move(slot)),
      descriptor_(socket_.native_handle()) {}

asio::awaitable<void> PlainTcpChannel::performHandshake(std::shared_ptr<PlainTcpChannel> self) {
  // TLS state and its buffers are made only for a connection that speaks.
  asio::error_code error;
  co_await self->socket_.async_wait(asio::socket_base::wait_read, asio::redirect_error(asio::use_awaitable, error));
  // The close may have come while the readiness was on its way.
  if (!error && self->socketClosed_) error = asio::error::operation_aborted;
  if (!error) {
    // What came is noted before TLS takes it from the kernel.
    self->hasSentAnything();
    self->stream_.emplace(std::move(self->socket_), *self->context_);
    co_await self->stream_->async_handshake(asio::ssl::stream_base::server,
                                            asio::redirect_error(asio::use_awaitable, error));
  }
  self->handshake_.set(self->failureOf(error));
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

bool PlainTcpChannel::hasSentAnything() const {
  return withLock(descriptorMutex_, [&] {
    if (descriptor_ < 0) return false;
    int waiting = 0;
    if (!heard_ && ::ioctl(descriptor_, FIONREAD, &waiting) == 0 && waiting > 0) heard_ = true;
    return heard_;
  });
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
  stream_->next_layer().non_blocking(true, ignored);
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
  if (length == 0 || length > maxMessageSize) {
    throw HostError::protocolViolation("Invalid envelope length: " + std::to_string(length) + " bytes.");
  }
  co_await fillBuffer(length);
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
  withLock(descriptorMutex_, [&] {
    descriptor_ = -1;
    asio::error_code ignored;
    (stream_ ? stream_->next_layer() : socket_).close(ignored);
  });
  // The descriptor is gone: the connection no longer counts against the limit.
  if (slot_) slot_->release();
  slot_.reset();
}

}  // namespace vemora
