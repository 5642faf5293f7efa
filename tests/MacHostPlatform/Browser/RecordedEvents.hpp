#pragma once

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vemora::test::browser {

// The event texts of a recording file, in order.
inline std::vector<std::string> recordedEvents(const std::filesystem::path& file) {
  std::ifstream lines(file);
  std::vector<std::string> events;
  for (std::string line; std::getline(lines, line);) events.push_back(nlohmann::json::parse(line).at("event"));
  return events;
}

}  // namespace vemora::test::browser
