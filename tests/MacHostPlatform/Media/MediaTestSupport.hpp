#pragma once

#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "MacHostCore/Async/AsyncStream.hpp"
#include "MacHostCore/Async/SleepFor.hpp"
#include "MacHostCore/Async/SpawnTask.hpp"

namespace vemora::test {

// The next value of `stream`, or none when nothing came within `timeout`.
template <class T>
asio::awaitable<std::optional<T>> nextWithin(AsyncStream<T>* stream, std::chrono::milliseconds timeout) {
  TaskHandle waiting;
  auto expire = [waiting, timeout](TaskHandle own) -> asio::awaitable<void> {
    bool elapsed = co_await sleepFor(timeout, own);
    if (elapsed) waiting.cancel();
  };
  TaskHandle timer = spawnTask(co_await asio::this_coro::executor, std::move(expire));
  std::optional<T> value = co_await stream->next(waiting);
  timer.cancel();
  co_return value;
}

struct RecordedEvent {
  std::uint64_t timestampMs = 0;
  std::string event;
};

// The event recording's lines, each read as the JSON object it must be.
inline std::vector<RecordedEvent> recordedEvents(const std::filesystem::path& path) {
  std::vector<RecordedEvent> events;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) {
    auto record = nlohmann::json::parse(line);
    events.push_back({record.at("ts").get<std::uint64_t>(), record.at("event").get<std::string>()});
  }
  return events;
}

inline std::vector<std::string> recordedTexts(const std::filesystem::path& path) {
  std::vector<std::string> texts;
  for (auto& event : recordedEvents(path)) texts.push_back(std::move(event.event));
  return texts;
}

}  // namespace vemora::test
