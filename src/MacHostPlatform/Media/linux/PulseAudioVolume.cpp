/*
 * Gives the default PulseAudio sink's volume and mute through a private main loop that only this
 * object runs, synchronously. Each public call makes sure the context is ready, starts one
 * libpulse operation and lets complete() turn the loop until it ends. The callbacks write into
 * structs on the caller's stack, passed as userdata; they only run while iterateUntil dispatches.
 * A timeout or a broken connection drops the context, so the next call connects again. Writes also
 * tell the watcher to ask the server again.
 */
#include "MacHostPlatform/Media/linux/PulseAudioVolume.hpp"

#include <pulse/error.h>
#include <pulse/introspect.h>

#include <algorithm>
#include <cmath>

namespace vemora {

namespace {

// Counted afresh for each connect and each operation.
constexpr auto serverTimeLimit = std::chrono::seconds(2);

using OperationOwner = UniqueHandle<pa_operation, pa_operation_unref>;

// Results written by libpulse's callbacks, which run inside the main loop.
struct SuccessResult {
  bool succeeded = false;
};

void onSuccess(pa_context*, int success, void* userdata) {
  static_cast<SuccessResult*>(userdata)->succeeded = success != 0;
}

}  // namespace

// The context's deleter: ends the connection, then releases the context.
void PulseAudioVolume::disconnect(pa_context* context) {
  pa_context_disconnect(context);
  pa_context_unref(context);
}

PulseAudioVolume::PulseAudioVolume(std::optional<std::string> server)
    : server_(server), watcher_(std::move(server)), mainloop_(pa_mainloop_new()) {}

PulseAudioVolume::~PulseAudioVolume() = default;

// Without a context the failure still gets a code, namely "connection terminated".
int PulseAudioVolume::lastError() { return context_ ? pa_context_errno(context_.get()) : PA_ERR_CONNECTIONTERMINATED; }

// Runs one round of the loop (prepare, poll, dispatch), with the time left as the poll's timeout
// in microseconds. For example, 1.5 s left gives 1,500,000. Returns false when the deadline has
// passed or any step fails.
bool PulseAudioVolume::iterateUntil(std::chrono::steady_clock::time_point deadline) {
  auto now = std::chrono::steady_clock::now();
  if (now >= deadline) return false;
  auto remaining = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
  return pa_mainloop_prepare(mainloop_.get(), static_cast<int>(remaining)) >= 0 &&
         pa_mainloop_poll(mainloop_.get()) >= 0 && pa_mainloop_dispatch(mainloop_.get()) >= 0;
}

pa_context* PulseAudioVolume::connectedContext(const Failure& failure) {
  // Connects again when there is no context or it is not ready, for example after it failed.
  if (!context_ || pa_context_get_state(context_.get()) != PA_CONTEXT_READY) connect(failure);
  // The server answers: its announcements are followed from now on, also when the
  // watcher lost them.
  watcher_.start();
  return context_.get();
}

void PulseAudioVolume::connect(const Failure& failure) {
  // The old connection is closed before a new one is made.
  context_.reset();
  if (!mainloop_) throw failure(PA_ERR_INTERNAL);
  context_.reset(pa_context_new(pa_mainloop_get_api(mainloop_.get()), "Vemora Host"));
  if (!context_) throw failure(PA_ERR_INTERNAL);
  // Never start a server of our own: the host only adjusts the session's.
  if (pa_context_connect(context_.get(), server_ ? server_->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    int status = lastError();
    context_.reset();
    throw failure(status);
  }
  auto deadline = std::chrono::steady_clock::now() + serverTimeLimit;
  for (;;) {
    pa_context_state_t state = pa_context_get_state(context_.get());
    if (state == PA_CONTEXT_READY) return;
    // Failed or terminated: the context is dropped and the server's error code is thrown.
    if (!PA_CONTEXT_IS_GOOD(state)) {
      int status = lastError();
      context_.reset();
      throw failure(status);
    }
    if (!iterateUntil(deadline)) {
      context_.reset();
      throw failure(PA_ERR_TIMEOUT);
    }
  }
}

void PulseAudioVolume::complete(pa_operation* started, const Failure& failure) {
  // Owning the operation releases it on every path out. A null operation means libpulse did not
  // start it.
  OperationOwner operation(started);
  if (!operation) throw failure(lastError());
  auto deadline = std::chrono::steady_clock::now() + serverTimeLimit;
  while (pa_operation_get_state(operation.get()) == PA_OPERATION_RUNNING) {
    if (!iterateUntil(deadline)) {
      pa_operation_cancel(operation.get());
      // A server that does not answer in time is dropped; the next call reconnects.
      context_.reset();
      throw failure(PA_ERR_TIMEOUT);
    }
  }
  // An operation comes out cancelled when its connection broke while it ran.
  if (pa_operation_get_state(operation.get()) == PA_OPERATION_CANCELLED) {
    int status = lastError();
    context_.reset();
    throw failure(status);
  }
}

std::uint32_t PulseAudioVolume::defaultOutputDeviceID() {
  Failure failure = [](int status) { return volumeReadFailed(VolumeProperty::defaultOutputDevice, status); };
  pa_context* context = connectedContext(failure);

  std::optional<std::string> sinkName;
  auto onServerInfo = [](pa_context*, const pa_server_info* info, void* userdata) {
    auto* name = static_cast<std::optional<std::string>*>(userdata);
    // The callback may come with no info, and the server may have no default sink.
    if (info != nullptr && info->default_sink_name != nullptr) *name = info->default_sink_name;
  };
  // Two questions: first the default sink's name, then that sink's index.
  complete(pa_context_get_server_info(context, onServerInfo, &sinkName), failure);
  if (!sinkName || sinkName->empty()) throw noDefaultOutputDevice();

  struct Found {
    std::optional<std::uint32_t> index;
    bool failed = false;
  } found;
  // Called once per matching sink, then once more with eol 1 at the end, or with eol below 0 on
  // failure.
  auto onSinkInfo = [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* result = static_cast<Found*>(userdata);
    if (eol < 0) result->failed = true;
    if (info != nullptr) result->index = info->index;
  };
  complete(pa_context_get_sink_info_by_name(context, sinkName->c_str(), onSinkInfo, &found), failure);
  if (found.failed) {
    int status = lastError();
    // The default sink went away between the two questions.
    if (status == PA_ERR_NOENTITY) throw noDefaultOutputDevice();
    throw failure(status);
  }
  // Index 0 is a sink like any other.
  if (!found.index) throw noDefaultOutputDevice();
  return *found.index;
}

PulseAudioVolume::Sink PulseAudioVolume::sink(std::uint32_t index, const Failure& failure) {
  pa_context* context = connectedContext(failure);
  struct Found {
    std::optional<Sink> sink;
    bool failed = false;
  } found;
  // Called once with the sink's info and then with the end marker; a failure shows as eol below 0.
  auto onSinkInfo = [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* result = static_cast<Found*>(userdata);
    if (eol < 0) result->failed = true;
    if (info != nullptr) result->sink = Sink{info->volume, info->mute != 0};
  };
  complete(pa_context_get_sink_info_by_index(context, index, onSinkInfo, &found), failure);
  // An answer that ended without error but carried no sink counts as "no entity".
  if (found.failed || !found.sink) throw failure(found.failed ? lastError() : PA_ERR_NOENTITY);
  return *found.sink;
}

std::optional<float> PulseAudioVolume::volumeScalar(std::uint32_t deviceID) {
  // A sink without channels gives no volume here.
  Sink info = sink(deviceID, [](int status) { return volumeReadFailed(VolumeProperty::volume, status); });
  return averageVolumeScalar(info.volume);
}

std::optional<bool> PulseAudioVolume::isMuted(std::uint32_t deviceID) {
  return sink(deviceID, [](int status) { return volumeReadFailed(VolumeProperty::mute, status); }).muted;
}

void PulseAudioVolume::setVolumeScalar(float scalar, std::uint32_t deviceID) {
  // Every channel is written, so the channel count is read first.
  Sink info = sink(deviceID, [](int status) { return volumeReadFailed(VolumeProperty::volume, status); });
  // A sink without channels has no volume to set.
  if (info.volume.channels == 0) throw volumeNotSettable();
  Failure failure = [](int status) { return volumeWriteFailed(VolumeProperty::volume, status); };
  pa_context* context = connectedContext(failure);
  // Scalars above 1.0 are cut to 1.0, so this path never raises a sink above its normal volume.
  // For example, 0.5 becomes 32768, half of PA_VOLUME_NORM.
  double clamped = std::clamp(static_cast<double>(scalar), 0.0, 1.0);
  pa_cvolume volume = info.volume;
  // Every channel gets the same value, which drops any balance between channels.
  pa_cvolume_set(&volume, volume.channels, static_cast<pa_volume_t>(std::lround(clamped * PA_VOLUME_NORM)));
  SuccessResult result;
  complete(pa_context_set_sink_volume_by_index(context, deviceID, &volume, onSuccess, &result), failure);
  // The phone is sent the state right after its command, maybe before the server
  // has announced the change.
  watcher_.refresh();
  // The refresh comes before this check, so a change the server refused still clears the watcher's
  // reading.
  if (!result.succeeded) throw failure(lastError());
}

void PulseAudioVolume::setMuted(bool muted, std::uint32_t deviceID) {
  Failure failure = [](int status) { return volumeWriteFailed(VolumeProperty::mute, status); };
  pa_context* context = connectedContext(failure);
  SuccessResult result;
  // Mute is written directly, without reading the sink first.
  complete(pa_context_set_sink_mute_by_index(context, deviceID, muted ? 1 : 0, onSuccess, &result), failure);
  watcher_.refresh();
  if (!result.succeeded) throw failure(lastError());
}

}  // namespace vemora
