#pragma once

#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "Base/Async/OneShot.hpp"
#include "Base/Async/SleepFor.hpp"
#include "Base/Async/SleepFunction.hpp"
#include "Base/Async/Strand.hpp"
#include "Base/Async/TaskHandle.hpp"
#include "Base/Bytes.hpp"
#include "MacHostCore/Transport/HandshakeTurns.hpp"
#include "MacHostCore/Transport/HostRuntimeChannel.hpp"
#include "MacHostCore/Transport/StrangerLimit.hpp"

namespace vemora {

// One accepted TLS connection carrying length-prefixed envelopes: a 4-byte
// big-endian length L (1 to maxMessageSize), then L bytes of one encoded envelope.
//
// The TLS stream is not thread-safe, so everything that touches it (the
// handshake, the one reader, the one writer and the close) runs on the
// channel's own strand, while callers may be on any thread. Frames are written
// whole and one at a time: a frame leaves at once when nothing else is going out,
// otherwise it waits in line for the writer task; so frames never interleave and
// each caller waits only for its own frame. A frame that has started to go out is
// never abandoned halfway, whatever stops waiting for it.
//
// Until the peer's first TLS record (its ClientHello) is whole in the kernel the
// connection is a bare socket: no TLS state and no buffers. The kernel does the
// waiting (SO_RCVLOWAT: a readiness only once the record's header, then the whole
// record, has come), so a stranger that sends a byte, or part of a record, and
// stalls costs a socket and wakes nothing; and its close is immediate: it has no
// TLS to say goodbye to. Then, in a turn of the handshakes' (HandshakeTurns),
// the stranger's gate (StrangerLimit) is asked for TLS state and the handshake
// begins; each record read until it is done waits for its turn too (one that
// follows a handshake begun) before the TLS engine works on it, and a handshake
// done is told to the turns. Until the phone is
// admitted a frame may be no longer than maxStrangerMessageSize.
//
// Errors never close the connection; that is left to the caller.
class PlainTcpChannel final : public HostRuntimeChannel, public std::enable_shared_from_this<PlainTcpChannel> {
 public:
  static constexpr std::uint32_t maxMessageSize = 1'000'000;
  // The longest frame before the phone is admitted: a phone's resume, pairing
  // and ClientHello take a few hundred bytes, and the host keeps a phone's strings
  // to 256 bytes each, so whatever asks for more is no phone's.
  static constexpr std::uint32_t maxStrangerMessageSize = 16 * 1024;
  // One TLS record's plaintext, the most one read of the stream gives.
  static constexpr std::size_t receiveChunkSize = 16 * 1024;
  // How long the close of an admitted phone's connection waits for the frame
  // being written and the TLS close_notify to leave before it cuts the connection.
  static constexpr std::chrono::milliseconds closeNotifyTimeout{1000};

  // The channel of a freshly accepted connection. The server side of the TLS
  // handshake starts on the channel's strand once the phone's first TLS record
  // is whole and its slot's gate lets it; sends and receives wait for it and
  // fail with its error when it fails (HostError::protocolViolation for a first
  // record that is no TLS handshake's, operation_aborted when the gate refuses).
  // The context is shared so that it outlives every connection made with it. The
  // channel holds `slot` (none for a connection no limit counts) until its socket
  // is closed; while the slot is unreleased, the connection is a stranger. Its
  // handshake's steps take their turns in `turns`, by the slot's source. `sleep`
  // times the close.
  static std::shared_ptr<PlainTcpChannel> make(asio::ip::tcp::socket socket,
                                               std::shared_ptr<asio::ssl::context> context,
                                               std::shared_ptr<StrangerLimit::Slot> slot,
                                               std::shared_ptr<HandshakeTurns> turns, SleepFunction sleep = sleepFor);

  // Throws HostError::protocolViolation "Envelope too large: N bytes." for an
  // encoding of 0 or more than maxMessageSize bytes, with nothing queued; the
  // transport's error when the write fails; operation_aborted after close().
  asio::awaitable<void> sendEnvelope(Vemora_V1_Envelope envelope) override;

  // Throws HostError::protocolViolation "Invalid envelope length: N bytes." for a
  // length prefix of 0 or above maxMessageSize, or above maxStrangerMessageSize
  // while a stranger (the body is not read, so the stream cannot be used further); HostError::transportUnavailable "TCP
  // connection closed." at the end of the stream, also when the peer vanished
  // without closing TLS or reset the connection; ProtobufDecodingError for a body that is no envelope
  // (its bytes are consumed); the TLS or network error otherwise, and
  // operation_aborted after close(). One receiver at a time.
  asio::awaitable<Vemora_V1_Envelope> receiveEnvelope() override;

  // The first TLS record whole; false once closed.
  bool hasSentAnything() const override;
  // Its accept, then the last of the handshake's own steps (its first record
  // whole, the host's flight written, the handshake done), then the last whole
  // frame read.
  std::chrono::steady_clock::time_point waitingSince() const override;

  // Ends the connection: later and pending sends that have not started fail
  // with operation_aborted. A stranger's socket (see StrangerLimit), and one that
  // never began TLS, is closed at once: a frame going out is cut, and nothing says
  // goodbye, except to a stranger that was answered and has nothing going out:
  // it gets one close_notify first, as much of it as the socket takes without
  // waiting, so that its answer reads as whole. Otherwise a frame already going
  // out is finished, then TLS is closed
  // with a close_notify (once, without waiting for the phone's; none after a
  // failed handshake or write), and the socket is closed; a phone that takes
  // nothing is cut off after closeNotifyTimeout. The socket's close ends a
  // pending receive with operation_aborted. From any thread; repeated calls do
  // nothing more.
  void close() override;

 private:
  struct PendingFrame {
    Bytes frame;
    OneShot<std::exception_ptr> written;
  };

  // The socket under the TLS stream. While the handshake runs, bytes read wait for
  // their turn before they reach the TLS engine, or reach it as a failure once
  // the channel is closing, so that an evicted stranger costs no more key
  // exchanges; and the host's flight written marks the time the host waits on
  // the peer from. Bytes read mark nothing: a stranger dripping a byte at a time
  // must not look as fresh as a phone that answers.
  class TlsSocket {
   public:
    using lowest_layer_type = asio::ip::tcp::socket::lowest_layer_type;
    using executor_type = asio::ip::tcp::socket::executor_type;

    TlsSocket(asio::ip::tcp::socket socket, PlainTcpChannel& channel)
        : socket_(std::move(socket)), channel_(&channel) {}

    executor_type get_executor() { return socket_.get_executor(); }
    lowest_layer_type& lowest_layer() { return socket_; }
    const lowest_layer_type& lowest_layer() const { return socket_; }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token);
    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token);
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, asio::error_code& error) {
      return socket_.read_some(buffers, error);
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers, asio::error_code& error) {
      return socket_.write_some(buffers, error);
    }

   private:
    asio::ip::tcp::socket socket_;
    PlainTcpChannel* channel_;
  };

  PlainTcpChannel(asio::ip::tcp::socket socket, std::shared_ptr<asio::ssl::context> context,
                  std::shared_ptr<StrangerLimit::Slot> slot, std::shared_ptr<HandshakeTurns> turns,
                  SleepFunction sleep);

  static asio::awaitable<void> performHandshake(std::shared_ptr<PlainTcpChannel> self);
  // Waits, asleep, until the peer's first TLS record is whole; the failure when
  // it cannot be (the peer ended, or sent what is no TLS handshake).
  asio::awaitable<std::exception_ptr> awaitFirstRecord();
  // Waits until `count` bytes have come or the peer has ended: false when the
  // wait failed (`error` says why) or the peer ended short of them.
  asio::awaitable<bool> awaitReceived(std::size_t count, asio::error_code& error);
  struct Received {
    // Waiting in the kernel.
    std::size_t bytes;
    // The peer has ended its side, or the connection failed.
    bool ended;
  };
  Received receivedSoFar();
  // Resumes in a turn of the handshakes' (HandshakeTurns).
  asio::awaitable<void> awaitTurn();
  // The slot's source; empty without a slot.
  const std::string& source() const;
  // A step of the handshake's own, or a whole frame: the host waits on the peer
  // from now.
  void hear();
  // Hands the bytes a read of the stream brought to the TLS engine's `handler`:
  // during the handshake in their turn.
  template <class Handler>
  void deliverRead(Handler handler, asio::any_io_executor executor, asio::error_code error, std::size_t read);
  // Everything below runs on the strand.
  // Writes `frame` at once when nothing else is going out, or queues it for the
  // writer task; the frame's failure, if any.
  asio::awaitable<std::exception_ptr> sendOnStrand(Bytes frame);
  // The writer task: writes the queued frames, and once the channel is closed,
  // the close_notify.
  static asio::awaitable<void> writeFrames(std::shared_ptr<PlainTcpChannel> self);
  // The failure that ends all writing, if the write fails.
  asio::awaitable<std::exception_ptr> writeFrame(Bytes frame);
  asio::awaitable<void> sendCloseNotify();
  // Writes the close_notify only if the socket takes it at once.
  void sendCloseNotifyWithoutWaiting();

  // On the strand, after the handshake has ended; rethrows its failure.
  asio::awaitable<void> awaitHandshake() const;
  asio::awaitable<Vemora_V1_Envelope> readEnvelope();
  // Receives until at least `count` bytes are buffered.
  asio::awaitable<void> fillBuffer(std::size_t count);
  // The next `count` buffered bytes, valid until the buffer is filled again.
  std::span<const std::uint8_t> take(std::size_t count);
  void startWriter();
  void closeOnStrand();
  bool isStranger() const;
  void closeSocket();
  // The error an operation that failed with `error` reports, none when it did not
  // fail.
  std::exception_ptr failureOf(const asio::error_code& error) const;
  // Why a send cannot go out now: the channel is closed or an earlier write failed.
  std::exception_ptr sendRefusal() const;

  const std::shared_ptr<asio::ssl::context> context_;
  const Strand strand_;
  // The accepted socket, until the phone's first record moves it into the TLS stream.
  asio::ip::tcp::socket socket_;
  std::optional<asio::ssl::stream<TlsSocket>> stream_;
  const OneShot<std::exception_ptr> handshake_;
  const std::shared_ptr<HandshakeTurns> turns_;
  // The TLS handshake is under way: its reads take turns.
  bool handshaking_ = false;
  // The ticket of the handshake's step waiting for its turn.
  std::optional<std::uint64_t> waitingTurn_;
  std::atomic<bool> closeRequested_{false};
  // The first record is whole.
  std::atomic<bool> heard_{false};
  // steady_clock's count.
  std::atomic<std::chrono::steady_clock::rep> waitingSince_;

  // Reader state. The chunk is taken at the first read, which follows a
  // handshake the phone has made.
  Bytes buffer_;
  std::size_t consumed_ = 0;
  Bytes chunk_;

  // Writer state.
  std::deque<PendingFrame> pendingFrames_;
  // A frame or the goodbye is going out; later frames wait in pendingFrames_.
  bool writerRunning_ = false;
  std::exception_ptr writeFailure_;
  // A whole frame has gone out: the phone holds an answer.
  bool answered_ = false;

  // Close state.
  const SleepFunction sleep_;
  // Cuts the connection once closeNotifyTimeout has passed; cancelled when the
  // socket closes first.
  TaskHandle closeDeadline_;
  bool socketClosed_ = false;
  std::shared_ptr<StrangerLimit::Slot> slot_;
};

}  // namespace vemora
