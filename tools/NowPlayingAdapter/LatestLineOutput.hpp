#pragma once

#include <glib.h>

#include <cstddef>
#include <functional>
#include <string>

// The adapter's standard output, written without ever blocking the main loop
// (through a non-blocking descriptor, written while it takes more). A
// change only marks the output due; the next line is built, by `build`, once the
// main loop has taken the signals waiting and the line before has been written
// whole, a line cut short by a full pipe being finished first. So at most one
// line is in flight and only the latest state waits: a player that changes
// faster than the host reads leaves no backlog here, nor in GDBus's queue, which
// the main loop keeps emptying. A line equal to the one before is not written
// again.
class LatestLineOutput {
 public:
  // `descriptor` is non-blocking (see NonBlockingOutput); `build` gives the next
  // line without its line feed; `closed` runs when nobody reads any more.
  LatestLineOutput(int descriptor, std::function<std::string()> build, std::function<void()> closed);
  ~LatestLineOutput();
  LatestLineOutput(const LatestLineOutput&) = delete;
  LatestLineOutput& operator=(const LatestLineOutput&) = delete;

  void changed();

 private:
  static gboolean onIdle(gpointer output);
  static gboolean onWritable(gint descriptor, GIOCondition condition, gpointer output);
  // Writes what the output takes, building lines while changes wait; true when
  // bytes are left for the output to take later.
  bool pump();

  int descriptor_;
  std::function<std::string()> build_;
  std::function<void()> closed_;
  std::string line_;  // the last line built, line feed included
  std::size_t written_ = 0;
  bool changed_ = false;
  guint idle_ = 0;
  guint watch_ = 0;
};
