#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "InputInjector/EventBackend.hpp"
#include "InputInjector/InputInjector.hpp"

namespace vemora::test {

// What a recording backend posted, and what it answers. Shared by the test and the
// backend its injector owns: the backend touches it on the injector's queue while a
// request runs, the test between requests.
struct EventJournal {
  // "move(3,-4)", "move(3,-4,Left)" (a drag), "scroll(-3,5)", "mouse(Left,down,2)",
  // "drag(Left,5,6)", "key(56,down)", "text(D83D,down)", "media(VolumeUp,up)",
  // "releaseHeld".
  std::vector<std::string> posted;
  // Moves and drags shift it by their deltas.
  std::optional<Point> cursor = Point{100, 100};
  double doubleClickInterval = 0.5;
  // Events refused: they fail and are not posted.
  std::set<std::string> failing;
  // Runs on the injector's queue after each event is posted: a test's way to act
  // while a request runs.
  std::function<void(const std::string& event)> afterPost;
  // How many events `posted` held as each run of text ended; "textRunEnd" in
  // `failing` makes the ends fail.
  std::vector<std::size_t> textRunEnds;
};

class RecordingEventBackend final : public EventBackend {
 public:
  explicit RecordingEventBackend(std::shared_ptr<EventJournal> journal) : journal_(std::move(journal)) {}

  static InputInjector::BackendFactory factory(std::shared_ptr<EventJournal> journal) {
    return [journal](asio::any_io_executor) { return std::make_unique<RecordingEventBackend>(journal); };
  }

  bool moveMouseRelative(std::int64_t dx, std::int64_t dy, std::optional<MouseButton> dragButton) override {
    std::string drag = dragButton ? "," + description(*dragButton) : "";
    return postMove("move(" + std::to_string(dx) + "," + std::to_string(dy) + drag + ")", dx, dy);
  }
  bool scroll(std::int32_t vertical, std::int32_t horizontal) override {
    return post("scroll(" + std::to_string(vertical) + "," + std::to_string(horizontal) + ")");
  }
  bool mouse(MouseButton button, bool isDown, int clickState) override {
    return post("mouse(" + description(button) + "," + direction(isDown) + "," + std::to_string(clickState) + ")");
  }
  bool mouseDrag(MouseButton button, std::int64_t dx, std::int64_t dy) override {
    return postMove("drag(" + description(button) + "," + std::to_string(dx) + "," + std::to_string(dy) + ")", dx, dy);
  }
  std::optional<Point> cursorLocation() override { return journal_->cursor; }
  bool key(std::uint16_t code, bool isDown) override {
    return post("key(" + std::to_string(code) + "," + direction(isDown) + ")");
  }
  bool text(char16_t unit, bool isDown) override {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(unit));
    return post("text(" + std::string(hex) + "," + direction(isDown) + ")");
  }
  bool endTextRun() override {
    journal_->textRunEnds.push_back(journal_->posted.size());
    return !journal_->failing.contains("textRunEnd");
  }
  bool mediaKey(MediaKey key, bool isDown) override {
    return post("media(" + description(key) + "," + direction(isDown) + ")");
  }
  void releaseHeld() override { post("releaseHeld"); }
  double doubleClickInterval() override { return journal_->doubleClickInterval; }

 private:
  static std::string direction(bool isDown) { return isDown ? "down" : "up"; }

  // Like a real pointer event, a move needs to know where the pointer is.
  bool postMove(std::string event, std::int64_t dx, std::int64_t dy) {
    if (!journal_->cursor || !post(std::move(event))) return false;
    journal_->cursor->x += static_cast<double>(dx);
    journal_->cursor->y += static_cast<double>(dy);
    return true;
  }
  bool post(std::string event) {
    if (journal_->failing.contains(event)) return false;
    journal_->posted.push_back(event);
    if (journal_->afterPost) journal_->afterPost(event);
    return true;
  }

  std::shared_ptr<EventJournal> journal_;
};

}  // namespace vemora::test
