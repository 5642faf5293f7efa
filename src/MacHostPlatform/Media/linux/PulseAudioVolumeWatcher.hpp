#pragma once

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>
#include <pulse/volume.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "Base/Support/UniqueHandle.hpp"
#include "MacHostPlatform/Media/MacCoreAudioVolumeBackend.hpp"

namespace vemora {

// A sink's volume as one scalar (1.0 the normal volume): its channels' average;
// none without channels.
std::optional<float> averageVolumeScalar(const pa_cvolume& volume);

// The default sink's volume and mute as the PulseAudio server announces them. A
// connection of its own, run by libpulse's own thread, subscribes to the server's
// changes of sinks and of its defaults and asks for the default sink again after
// each one, so that reading the volume asks the server nothing, and the thread
// sleeps while nothing changes.
class PulseAudioVolumeWatcher {
 public:
  // `server` as libpulse names servers; the session's own server when absent.
  explicit PulseAudioVolumeWatcher(std::optional<std::string> server);
  ~PulseAudioVolumeWatcher();
  PulseAudioVolumeWatcher(const PulseAudioVolumeWatcher&) = delete;
  PulseAudioVolumeWatcher& operator=(const PulseAudioVolumeWatcher&) = delete;

  // Connects in the background, unless connected or connecting already. A lost
  // connection is made again by the next call.
  void start();
  // The server's latest answer; none while not connected, before the first answer,
  // without a default sink, and from `refresh()` until the answer to it.
  std::optional<VolumeReading> current();
  // For a change made over another connection, which the server may announce
  // later than the next look at `current()`: what was read before counts no more,
  // and the sink is asked for again.
  void refresh();

 private:
  static void onState(pa_context* context, void* self);
  static void onSubscribed(pa_context* context, int success, void* self);
  static void onEvent(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* self);
  static void onServerInfo(pa_context* context, const pa_server_info* info, void* self);
  static void onSinkInfo(pa_context* context, const pa_sink_info* info, int eol, void* self);

  // These run with the main loop's lock held: on its thread, or inside
  // pa_threaded_mainloop_lock.
  void askForDefaultSink();
  void forget();
  void store(std::optional<VolumeReading> reading);

  static void disconnect(pa_context* context);
  using MainloopOwner = UniqueHandle<pa_threaded_mainloop, pa_threaded_mainloop_free>;
  using ContextOwner = UniqueHandle<pa_context, disconnect>;

  std::optional<std::string> server_;
  MainloopOwner mainloop_;
  bool running_ = false;
  ContextOwner context_;
  // The questions for a sink, numbered per connection from 0. Answers come in the
  // order of the questions; an answer counts when its question's number is at
  // least `firstCurrentQuestion_`.
  std::uint64_t questionsAsked_ = 0;
  std::uint64_t questionsAnswered_ = 0;
  std::uint64_t firstCurrentQuestion_ = 0;
  std::optional<std::uint32_t> sinkIndex_;  // the default sink's, as last answered
  // An answer, collected until it ends.
  std::optional<std::uint32_t> answerSink_;
  std::optional<VolumeReading> answer_;

  std::mutex readingMutex_;
  std::optional<VolumeReading> reading_;
};

}  // namespace vemora
