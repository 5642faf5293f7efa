#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace vemora {

// Writes a date as a medium date and a short time ("Jan 5, 2024, 1:07 PM" in
// American English), in a locale and a time zone.
class DeviceDateFormatter {
 public:
  // The user's locale and time zone.
  DeviceDateFormatter();
  // A named locale ("en_US") and time zone ("UTC").
  DeviceDateFormatter(const std::string& locale, const std::string& timeZone);
  ~DeviceDateFormatter();

  DeviceDateFormatter(const DeviceDateFormatter&) = delete;
  DeviceDateFormatter& operator=(const DeviceDateFormatter&) = delete;

  std::string string(std::chrono::system_clock::time_point date) const;

 private:
  struct Format;

  // A date format is not safe for two threads at once.
  mutable std::mutex mutex_;
  std::unique_ptr<Format> format_;
};

}  // namespace vemora
