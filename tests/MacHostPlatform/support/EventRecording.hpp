#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vemora::test {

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

// The event texts of a recording, in order.
inline std::vector<std::string> recordedTexts(const std::filesystem::path& path) {
  std::vector<std::string> texts;
  for (auto& event : recordedEvents(path)) texts.push_back(std::move(event.event));
  return texts;
}

}  // namespace vemora::test
