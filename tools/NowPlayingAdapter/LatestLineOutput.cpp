/*
 * Drives the output through two GLib sources that are never pending at once: an idle source that
 * changed() adds, and a descriptor watch that the idle adds when pump() leaves bytes unwritten.
 * Both call pump(), which finishes the current line and then builds another while a change waits.
 */
#include "LatestLineOutput.hpp"

#include <glib-unix.h>
#include <unistd.h>

#include <cerrno>

LatestLineOutput::LatestLineOutput(int descriptor, std::function<std::string()> build, std::function<void()> closed)
    : descriptor_(descriptor), build_(std::move(build)), closed_(std::move(closed)) {}

LatestLineOutput::~LatestLineOutput() {
  // Removing both sources keeps their callbacks from running later with a pointer to the destroyed
  // object.
  if (idle_ != 0) g_source_remove(idle_);
  if (watch_ != 0) g_source_remove(watch_);
}

void LatestLineOutput::changed() {
  changed_ = true;
  // While a line waits for the output, its watch builds the next one.
  if (idle_ == 0 && watch_ == 0) idle_ = g_idle_add(onIdle, this);
}

gboolean LatestLineOutput::onIdle(gpointer output) {
  auto& self = *static_cast<LatestLineOutput*>(output);
  self.idle_ = 0;
  if (self.pump()) {
    self.watch_ =
        g_unix_fd_add(self.descriptor_, static_cast<GIOCondition>(G_IO_OUT | G_IO_ERR | G_IO_HUP), onWritable, output);
  }
  return G_SOURCE_REMOVE;
}

gboolean LatestLineOutput::onWritable(gint, GIOCondition, gpointer output) {
  auto& self = *static_cast<LatestLineOutput*>(output);
  if (self.pump()) return G_SOURCE_CONTINUE;
  self.watch_ = 0;
  return G_SOURCE_REMOVE;
}

bool LatestLineOutput::pump() {
  for (;;) {
    while (written_ < line_.size()) {
      ssize_t count = ::write(descriptor_, line_.data() + written_, line_.size() - written_);
      if (count >= 0) {
        written_ += static_cast<std::size_t>(count);
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // The pipe is full: the watch resumes at written_ once the descriptor takes more; EINTR
        // just retries the write.
        return true;
      } else if (errno != EINTR) {
        closed_();
        return false;
      }
    }
    if (!changed_) return false;
    changed_ = false;
    std::string next = build_();
    next += '\n';
    if (next != line_) {
      line_ = std::move(next);
      written_ = 0;
    }
  }
}
