/*
 * Stands in for the host controller. Every operation logs its call text at once, then, as a
 * coroutine, waits operationDuration on the GUI thread before adding the call and its settings to
 * performed(). Published values change only through the set* methods, which hand them to publish.
 * So calls() shows what was started, and performed() shows what finished, in the order it
 * finished.
 */
#pragma once

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "HostMenuApp/Services/HostControlling.hpp"
#include "MainActor/SleepOnMain.hpp"
#include "support/CallRecorder.hpp"

namespace vemora::test {

// A host controller that records its operations as text ("start()",
// "refreshStatus()", "setMdnsAdvertisingEnabled(false)",
// "setLowLatencyMouseEnabled(true)", "removeTrustedDevice(id)",
// "stopGracefully(1)", "reportError(text)"), each with the settings it was
// handed. Every operation sleeps `operationDuration` on the GUI thread; the
// published values are set by the test.
class FakeHostController : public HostControlling, public CallRecorder {
 public:
  // One finished operation: the recorded text and the settings pointer it was handed, which this
  // entry keeps alive.
  struct Performed {
    std::string call;
    std::shared_ptr<SettingsStore> settings;
  };

  HostRuntimeStatus status() const override { return status_; }
  std::vector<HostTrustedDevice> trustedDevices() const override { return trustedDevices_; }
  std::optional<std::string> lastError() const override { return lastError_; }
  std::optional<std::string> startFailure() const override { return startFailure_; }

  MainAsync<void> start(std::shared_ptr<SettingsStore> settings) override { return perform("start()", settings); }
  MainAsync<void> refreshPairingCode(std::shared_ptr<SettingsStore> settings) override {
    return perform("refreshPairingCode()", settings);
  }
  MainAsync<void> cancelPairingCode(std::shared_ptr<SettingsStore> settings) override {
    return perform("cancelPairingCode()", settings);
  }
  MainAsync<void> setMdnsAdvertisingEnabled(bool enabled, std::shared_ptr<SettingsStore> settings) override {
    return perform("setMdnsAdvertisingEnabled(" + boolText(enabled) + ")", settings);
  }
  MainAsync<void> setLowLatencyMouseEnabled(bool enabled, std::shared_ptr<SettingsStore> settings) override {
    return perform("setLowLatencyMouseEnabled(" + boolText(enabled) + ")", settings);
  }
  MainAsync<void> removeTrustedDevice(std::string id, std::shared_ptr<SettingsStore> settings) override {
    return perform("removeTrustedDevice(" + id + ")", settings);
  }
  MainAsync<void> refreshStatus(std::shared_ptr<SettingsStore> settings) override {
    return perform("refreshStatus()", settings);
  }
  MainAsync<void> stopGracefully(std::chrono::duration<double> timeout,
                                 std::shared_ptr<SettingsStore> settings) override {
    std::ostringstream call;
    // The timeout goes through a stream in seconds, so one second records as stopGracefully(1) and
    // 1.5 seconds as stopGracefully(1.5).
    call << "stopGracefully(" << timeout.count() << ")";
    return perform(call.str(), settings);
  }

  // Not asynchronous: it is recorded and set as the last error at once, and it never appears in
  // performed().
  void reportError(std::string text) override {
    record("reportError(" + text + ")");
    setLastError(std::move(text));
  }

  // Tests script the published values through these setters; each passes its field and the new
  // value to publish rather than assigning directly.
  void setStatus(HostRuntimeStatus status) { publish(status_, std::move(status)); }
  void setTrustedDevices(std::vector<HostTrustedDevice> devices) { publish(trustedDevices_, std::move(devices)); }
  void setLastError(std::optional<std::string> text) { publish(lastError_, std::move(text)); }
  void setStartFailure(std::optional<std::string> reason) { publish(startFailure_, std::move(reason)); }

  // The operations that have ended, in the order they ended.
  const std::vector<Performed>& performed() const { return performed_; }

  std::chrono::milliseconds operationDuration{0};

 private:
  // The call is recorded before the sleep, so calls() lists an operation as soon as it starts.
  // performed_ gets it only after operationDuration; with the default of zero, the push still
  // comes after the co_await.
  MainAsync<void> perform(std::string call, std::shared_ptr<SettingsStore> settings) {
    record(call);
    co_await sleepOnMain(operationDuration, TaskHandle());
    performed_.push_back({std::move(call), std::move(settings)});
  }

  // Starts stopped, with no devices, no error and no start failure until a test sets them.
  HostRuntimeStatus status_ = stoppedStatus();
  std::vector<HostTrustedDevice> trustedDevices_;
  std::optional<std::string> lastError_;
  std::optional<std::string> startFailure_;
  std::vector<Performed> performed_;
};

}  // namespace vemora::test
