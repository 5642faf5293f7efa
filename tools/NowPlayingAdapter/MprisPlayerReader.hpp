#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "MprisPlayerSet.hpp"

// Reads MPRIS players afresh into a player set (name owner, process, desktop
// entry, properties) without ever blocking the main loop: the calls go out one
// after another, each answer arriving as a main-loop event, so the loop keeps
// taking the signals that come meanwhile. A player is read by one reading at a
// time; asked for again while one is under way, it is read once more after it,
// however often it was asked. `changed` runs whenever the set changed.
class MprisPlayerReader {
 public:
  MprisPlayerReader(GDBusConnection* bus, MprisPlayerSet& players, std::function<void()> changed);
  // Calls still out are cancelled; their answers are dropped.
  ~MprisPlayerReader();
  MprisPlayerReader(const MprisPlayerReader&) = delete;
  MprisPlayerReader& operator=(const MprisPlayerReader&) = delete;

  // Reads every player on the bus.
  void readAll();
  void read(const std::string& name);
  // Whether readAll has listed the players and each of them has been read once.
  bool listed() const { return !listing_ && unread_.empty(); }

 private:
  struct Reading;
  enum class Step { owner, process, desktopEntry, properties };

  void ask(std::unique_ptr<Reading> reading, const char* destination, const char* path, const char* interface,
           const char* method, GVariant* parameters, const char* replyType);
  static void onListing(GObject* source, GAsyncResult* result, gpointer reader);
  static void onAnswer(GObject* source, GAsyncResult* result, gpointer reading);
  void take(std::unique_ptr<Reading> reading, GVariant* reply);
  void end(std::unique_ptr<Reading> reading, bool found);

  GDBusConnection* bus_;
  MprisPlayerSet& players_;
  std::function<void()> changed_;
  GCancellable* cancellable_;
  bool listing_ = false;
  std::set<std::string> unread_;  // listed, and not read since
  std::set<std::string> reading_;
  std::set<std::string> again_;
};
