#pragma once

// A real runtime on free loopback ports, over the recording fakes, with a
// recording mDNS publisher; test phones connect to it over TLS.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "MacHostCore/Discovery/TxtRecord.hpp"
#include "MacHostCore/Runtime/HostRuntime.hpp"
#include "support/CallRecorder.hpp"
#include "support/Eventually.hpp"
#include "support/FakePlatform.hpp"
#include "support/FakeReportObserver.hpp"
#include "support/FreePortsConfiguration.hpp"
#include "support/IoThreadPool.hpp"
#include "support/ManualTimeline.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/TestPhone.hpp"

namespace vemora::test {

// Records "publish(name,port,txt...)" and "stop(name)" for every service the
// runtime creates. While held, publish() records its call, then blocks until
// released: a publisher that is slow to answer.
class RecordingMdns : public CallRecorder {
 public:
  void holdPublishing() {
    std::lock_guard lock(gateMutex_);
    held_ = true;
  }
  void releasePublishing() {
    std::lock_guard lock(gateMutex_);
    held_ = false;
    released_.notify_all();
  }

  MdnsServiceFactory factory() {
    return [this](std::string domain, std::string type, std::string name, std::int32_t port) {
      return std::make_shared<Service>(this, domain + " " + type + " " + name + " " + std::to_string(port));
    };
  }

 private:
  class Service : public MdnsServicePublishing {
   public:
    Service(RecordingMdns* owner, std::string identity) : owner_(owner), identity_(std::move(identity)) {}
    bool setTXTRecord(std::optional<Bytes> record) override {
      for (const std::string& entry : splitTXTRecord(record.value_or(Bytes{})).value_or(std::vector<std::string>{})) {
        txt_ += " " + entry;
      }
      return true;
    }
    void publish() override {
      owner_->record("publish(" + identity_ + txt_ + ")");
      owner_->waitWhileHeld();
    }
    void stop() override { owner_->record("stop(" + identity_ + ")"); }

   private:
    RecordingMdns* owner_;
    std::string identity_;
    std::string txt_;
  };

  void waitWhileHeld() {
    std::unique_lock lock(gateMutex_);
    released_.wait(lock, [&] { return !held_; });
  }

  std::mutex gateMutex_;
  std::condition_variable released_;
  bool held_ = false;
};

inline HostConfiguration testConfiguration(const std::filesystem::path& stateDirectory) {
  HostConfiguration configuration = freePortsConfiguration(stateDirectory);
  configuration.appVersion = "9.9";
  return configuration;
}

struct RuntimeBench {
  explicit RuntimeBench(HostRuntime::HandshakeLimits limits = HostRuntime::defaultHandshakeLimits,
                        HostConfiguration configuration = {}) {
    if (configuration.stateDirectory.empty()) configuration = testConfiguration(state.path());
    runtime = HostRuntime::create(pool.executor(), configuration, platform.services(), std::chrono::seconds(1), reports,
                                  mdns.factory(), limits, handshakeTimeline.sleepFunction());
  }
  // Whatever the runtime's tasks still wait for is destroyed with the pool's
  // io_context, and with it the runtime they hold.
  ~RuntimeBench() {
    if (runtime) runtime->stop();
  }

  template <class Body>
  auto run(Body body) {
    return pool.run(std::move(body));
  }

  HostRuntimeSnapshot start() {
    return run([this]() -> asio::awaitable<HostRuntimeSnapshot> { co_return co_await runtime->start(); });
  }

  // A phone that has paired with the offered code and said hello; the host state
  // that follows the hello is left unread.
  std::shared_ptr<TestPhone> pairedPhone(const HostRuntimeSnapshot& snapshot, std::string name = "Test Phone") {
    return run([this, snapshot, name]() -> asio::awaitable<std::shared_ptr<TestPhone>> {
      PairingCode code = parsePairingURL(snapshot.qrPayload);
      auto phone = co_await TestPhone::connect(snapshot.tcpPort, code.spkiSHA256);
      auto result = co_await phone->pair(code, name);
      if (!result.success()) throw std::runtime_error("pairing failed: " + result.error_message());
      co_await phone->hello();
      co_return phone;
    });
  }

  // A phone that resumed with `token` and said hello.
  std::shared_ptr<TestPhone> resumedPhone(const HostRuntimeSnapshot& snapshot, Bytes token) {
    return run([snapshot, token]() -> asio::awaitable<std::shared_ptr<TestPhone>> {
      PairingCode code = parsePairingURL(snapshot.qrPayload);
      auto phone = co_await TestPhone::connect(snapshot.tcpPort, code.spkiSHA256);
      auto result = co_await phone->resume(token, code.hostID);
      if (!result.success()) throw std::runtime_error("resume failed: " + result.error_message());
      co_await phone->hello();
      co_return phone;
    });
  }

  Vemora_V1_Envelope next(const std::shared_ptr<TestPhone>& phone,
                          std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return run([phone, timeout]() -> asio::awaitable<Vemora_V1_Envelope> { co_return co_await phone->next(timeout); });
  }

  void send(const std::shared_ptr<TestPhone>& phone, Vemora_V1_Envelope envelope) {
    run([phone, envelope]() -> asio::awaitable<void> { co_await phone->send(envelope); });
  }

  bool closedWithin(const std::shared_ptr<TestPhone>& phone, std::chrono::milliseconds timeout) {
    return run([phone, timeout]() -> asio::awaitable<bool> { co_return co_await phone->closedWithin(timeout); });
  }

  // The handshakes' time, which passes only when the test moves it.
  ManualTimeline handshakeTimeline;
  TemporaryDirectory state;
  FakePlatform platform;
  RecordingMdns mdns;
  std::shared_ptr<FakeReportObserver> reports = std::make_shared<FakeReportObserver>();
  IoThreadPool pool{4};
  std::shared_ptr<HostRuntime> runtime;
};

}  // namespace vemora::test
