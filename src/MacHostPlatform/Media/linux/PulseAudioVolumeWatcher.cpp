/*
 * Keeps the default sink's latest volume and mute, fed by a second PulseAudio connection on
 * libpulse's threaded main loop. When the context is ready, onState subscribes to sink and server
 * events and asks for the default sink. onServerInfo then asks for that sink by name, and
 * onSinkInfo stores the answer. Server events ask again, and events for the known sink ask for it
 * by index. All state apart from reading_ is touched only under the loop's lock. reading_ has its
 * own mutex, so current() can be called from any thread. Counting the sink questions lets
 * refresh() ignore answers to questions asked before it.
 */
#include "MacHostPlatform/Media/linux/PulseAudioVolumeWatcher.hpp"

#include <utility>

#include "Base/Async/WithLock.hpp"

namespace vemora {

namespace {

VolumeReading readingOf(const pa_sink_info& info) {
  return {.scalar = averageVolumeScalar(info.volume), .muted = info.mute != 0};
}

PulseAudioVolumeWatcher& watcherOf(void* self) { return *static_cast<PulseAudioVolumeWatcher*>(self); }

}  // namespace

// For example, two channels at 65536 and 32768 give (98304 / 2) / 65536 = 0.75.
std::optional<float> averageVolumeScalar(const pa_cvolume& volume) {
  if (volume.channels == 0) return std::nullopt;
  double sum = 0;
  for (unsigned channel = 0; channel < volume.channels; ++channel) sum += volume.values[channel];
  return static_cast<float>(sum / volume.channels / PA_VOLUME_NORM);
}

void PulseAudioVolumeWatcher::disconnect(pa_context* context) {
  // Pending questions are dropped unanswered; nothing calls back any more.
  pa_context_set_state_callback(context, nullptr, nullptr);
  pa_context_set_subscribe_callback(context, nullptr, nullptr);
  pa_context_disconnect(context);
  pa_context_unref(context);
}

PulseAudioVolumeWatcher::PulseAudioVolumeWatcher(std::optional<std::string> server)
    : server_(std::move(server)), mainloop_(pa_threaded_mainloop_new()) {}

PulseAudioVolumeWatcher::~PulseAudioVolumeWatcher() {
  // With the loop's thread gone, the connection is this thread's to end.
  if (running_) pa_threaded_mainloop_stop(mainloop_.get());
  // Clears the callbacks and disconnects, so nothing calls back into this object once it is gone.
  context_.reset();
}

void PulseAudioVolumeWatcher::start() {
  // Without a main loop from construction, the watcher never connects and current() stays none.
  if (!mainloop_) return;
  if (!running_) {
    // libpulse's own thread, named as ours are.
    pa_threaded_mainloop_set_name(mainloop_.get(), "vemora-volume");
    // If the thread fails to start, running_ stays false and the next call tries again.
    if (pa_threaded_mainloop_start(mainloop_.get()) < 0) return;
    running_ = true;
  }
  pa_threaded_mainloop_lock(mainloop_.get());
  // A context that is still connecting is left alone; only a missing, failed or terminated one is
  // replaced.
  if (!context_ || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_.get()))) {
    context_.reset(pa_context_new(pa_threaded_mainloop_get_api(mainloop_.get()), "Vemora Host volume"));
    // Question numbers count per connection; replacing the context dropped the old one's
    // callbacks, so no old answer arrives.
    questionsAsked_ = questionsAnswered_ = firstCurrentQuestion_ = 0;
    answerSink_.reset();
    answer_.reset();
    if (context_) {
      pa_context_set_state_callback(context_.get(), onState, this);
      // Never start a server of our own, as PulseAudioVolume does not.
      if (pa_context_connect(context_.get(), server_ ? server_->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) <
          0) {
        // With no context left, the next start() tries again.
        context_.reset();
      }
    }
  }
  pa_threaded_mainloop_unlock(mainloop_.get());
}

std::optional<VolumeReading> PulseAudioVolumeWatcher::current() {
  return withLock(readingMutex_, [&] { return reading_; });
}

void PulseAudioVolumeWatcher::refresh() {
  // Before the loop has run there is no connection and so no reading to drop.
  if (!running_) return;
  pa_threaded_mainloop_lock(mainloop_.get());
  // Every question asked so far now counts as stale. For example, with 5 asked, the answers to
  // questions 0 to 4 are ignored and question 5, the next one, counts.
  firstCurrentQuestion_ = questionsAsked_;
  store(std::nullopt);
  askForDefaultSink();
  pa_threaded_mainloop_unlock(mainloop_.get());
}

void PulseAudioVolumeWatcher::onState(pa_context* context, void* self) {
  auto& watcher = watcherOf(self);
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
      // The subscribe operation is released at once; its result comes through onSubscribed.
      pa_context_set_subscribe_callback(context, onEvent, self);
      if (auto* operation = pa_context_subscribe(
              context, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER),
              onSubscribed, self)) {
        pa_operation_unref(operation);
      } else {
        // Disconnecting leads to the terminated state, which forgets the reading.
        pa_context_disconnect(context);
        return;
      }
      watcher.askForDefaultSink();
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      watcher.forget();
      break;
    default:
      break;
  }
}

void PulseAudioVolumeWatcher::onSubscribed(pa_context* context, int success, void*) {
  // Unannounced, a reading would stay as it is whatever the server does: the
  // connection ends (and with it the reading), and the next call makes it again.
  if (!success) pa_context_disconnect(context);
}

void PulseAudioVolumeWatcher::onEvent(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index,
                                      void* self) {
  auto& watcher = watcherOf(self);
  // The facility says what changed; the type mask says how.
  auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
    // The default sink may be another one now.
    watcher.askForDefaultSink();
    return;
  }
  // Events about other sinks are ignored, and so is every sink event while no default sink is
  // known.
  if (facility != PA_SUBSCRIPTION_EVENT_SINK || watcher.sinkIndex_ != index) return;
  if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
    // The server names the next default in an event of its own.
    watcher.forget();
    return;
  }
  if (auto* operation = pa_context_get_sink_info_by_index(context, index, onSinkInfo, self)) {
    // Counted only once the question is sent, so that the numbering matches the answers onSinkInfo
    // counts.
    ++watcher.questionsAsked_;
    pa_operation_unref(operation);
  }
}

void PulseAudioVolumeWatcher::onServerInfo(pa_context* context, const pa_server_info* info, void* self) {
  auto& watcher = watcherOf(self);
  // No default sink means no reading.
  if (info == nullptr || info->default_sink_name == nullptr) {
    watcher.forget();
    return;
  }
  if (auto* operation = pa_context_get_sink_info_by_name(context, info->default_sink_name, onSinkInfo, self)) {
    ++watcher.questionsAsked_;
    pa_operation_unref(operation);
  }
}

void PulseAudioVolumeWatcher::onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self) {
  auto& watcher = watcherOf(self);
  // The sink's info comes before the end marker and is held until the answer ends.
  if (info != nullptr) {
    watcher.answerSink_ = info->index;
    watcher.answer_ = readingOf(*info);
  }
  // eol 0: more of this answer is still to come.
  if (eol == 0) return;
  // The answer is complete (eol 1), or the sink is gone (eol below 0).
  std::uint64_t question = watcher.questionsAnswered_++;
  auto sink = std::exchange(watcher.answerSink_, std::nullopt);
  auto reading = std::exchange(watcher.answer_, std::nullopt);
  if (question < watcher.firstCurrentQuestion_) return;
  // After a failed answer both the sink and the reading are none.
  watcher.sinkIndex_ = sink;
  watcher.store(reading);
}

void PulseAudioVolumeWatcher::askForDefaultSink() {
  // Before the context is ready nothing is asked; onState asks once it becomes ready.
  if (!context_ || pa_context_get_state(context_.get()) != PA_CONTEXT_READY) return;
  // The server-info question is not counted; only the sink question it leads to in onServerInfo
  // is.
  if (auto* operation = pa_context_get_server_info(context_.get(), onServerInfo, this)) pa_operation_unref(operation);
}

void PulseAudioVolumeWatcher::forget() {
  sinkIndex_.reset();
  store(std::nullopt);
}

void PulseAudioVolumeWatcher::store(std::optional<VolumeReading> reading) {
  // Written on the loop's thread or under its lock, and read by current() from any thread.
  withLock(readingMutex_, [&] { reading_ = reading; });
}

}  // namespace vemora
