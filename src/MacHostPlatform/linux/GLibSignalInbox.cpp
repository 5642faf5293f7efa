#include "MacHostPlatform/linux/GLibSignalInbox.hpp"

#include <glib-object.h>

namespace vemora {

namespace {

using Handler = std::function<void()>;

// A signal's arguments come after the handler's data (the connection is
// swapped), so one handler serves every signal.
void callHandler(gpointer data) { (*static_cast<Handler*>(data))(); }

void deleteHandler(gpointer data, GClosure*) { delete static_cast<Handler*>(data); }

}  // namespace

GLibSignalInbox::Default::Default(GMainContext* context) : context_(context) {
  g_main_context_push_thread_default(context_);
}

GLibSignalInbox::Default::~Default() { g_main_context_pop_thread_default(context_); }

GLibSignalInbox::GLibSignalInbox() : context_(g_main_context_new()) {}

GLibSignalInbox::~GLibSignalInbox() {
  {
    // Some objects must be let go of in the context they announce to.
    Default inbox(context_);
    for (auto [instance, id] : connections_) {
      g_signal_handler_disconnect(instance, id);
      g_object_unref(instance);
    }
  }
  // Announcements still waiting go with the context, undelivered.
  g_main_context_unref(context_);
}

bool GLibSignalInbox::pending() const { return g_main_context_pending(context_) != FALSE; }

void GLibSignalInbox::deliver() {
  while (g_main_context_iteration(context_, FALSE)) {
  }
}

void GLibSignalInbox::connect(void* instance, const char* signal, std::function<void()> handler) {
  gulong id = g_signal_connect_data(instance, signal, G_CALLBACK(callHandler), new Handler(std::move(handler)),
                                    deleteHandler, G_CONNECT_SWAPPED);
  connections_.emplace_back(g_object_ref(instance), id);
}

void GLibSignalInbox::raiseOn(void* instance, const char* signal, const std::shared_ptr<std::atomic<bool>>& flag) {
  connect(instance, signal, [raised = std::weak_ptr(flag)] {
    if (auto kept = raised.lock()) kept->store(true);
  });
}

}  // namespace vemora
