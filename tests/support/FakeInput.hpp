/*
 * An input injector that only records each call as text built from its arguments through
 * CallRecorder's enter, so that a test can read the order of injected input, hold calls at the
 * gate and script a failure by operation name.
 */
#pragma once

#include "MacHostCore/PlatformInterfaces/HostValueText.hpp"
#include "MacHostCore/PlatformInterfaces/InputInjecting.hpp"
#include "support/CallRecorder.hpp"

namespace vemora::test {

// Records "moveMouse(3,-4)", "mouse(left,click)", "key(4,down,9)", "text(hi)",
// "releaseHeldInput()", ..., and the task a text was handed.
class FakeInput : public InputInjecting, public CallRecorder {
 public:
  asio::awaitable<void> moveMouse(std::int32_t dx, std::int32_t dy) override {
    return enter("moveMouse(" + std::to_string(dx) + "," + std::to_string(dy) + ")");
  }
  asio::awaitable<void> scroll(std::int32_t dx, std::int32_t dy) override {
    return enter("scroll(" + std::to_string(dx) + "," + std::to_string(dy) + ")");
  }
  asio::awaitable<void> mouse(HostMouseButton button, HostButtonAction action) override {
    return enter("mouse(" + description(button) + "," + description(action) + ")");
  }
  asio::awaitable<void> key(std::uint32_t usage, HostKeyAction action, HostKeyModifiers modifiers) override {
    return enter("key(" + std::to_string(usage) + "," + description(action) + "," + description(modifiers) + ")");
  }
  // The only call handed a task: it is stored at call time for lastTask(), and a held text waits
  // regardless of that task's cancellation.
  asio::awaitable<void> text(std::string text, TaskHandle task) override {
    return enter("text(" + text + ")", std::move(task));
  }
  asio::awaitable<void> mediaKey(HostMediaAction action) override {
    return enter("mediaKey(" + description(action) + ")");
  }
  asio::awaitable<void> releaseHeldInput() override { return enter("releaseHeldInput()"); }
};

}  // namespace vemora::test
