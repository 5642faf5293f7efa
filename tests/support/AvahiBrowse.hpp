#pragma once

// Helpers for tests that look at mDNS through avahi-browse, the way a phone on the
// network would see the host.
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/RunCommand.hpp"

namespace vemora::test {

// scripts/test.sh starts its own avahi-daemon on the loopback interface and says so
// in VEMORA_TEST_AVAHI; a daemon it did not start is never touched.
inline bool avahiDaemonIsOurs() {
  const char* flag = std::getenv("VEMORA_TEST_AVAHI");
  return flag != nullptr && std::string(flag) == "1";
}

inline std::string avahiSkipReason() {
  return "no avahi-daemon started by scripts/test.sh (an avahi-daemon that the test script did not start, or "
         "none, is running); mDNS tests skipped";
}

struct BrowsedService {
  int port = 0;
  std::set<std::string> txt;
};

// Unescapes avahi-browse's parsable output (\032 for a space and so on).
inline std::string unescapeAvahi(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 3))));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// One resolved browse of `type`; the service named `name`, if present. A browse
// whose service goes while it is resolved can wait for that resolution for ever,
// so each is given five seconds.
inline std::optional<BrowsedService> browseOnce(const std::string& type, const std::string& name) {
  std::istringstream lines(runCommand("timeout 5 avahi-browse -rtpk " + type + " 2>/dev/null").output);
  std::optional<BrowsedService> found;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] != '=') continue;
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, ';')) fields.push_back(field);
    // The TXT field is the last, and empty for a service without a record.
    if (fields.size() < 9 || unescapeAvahi(fields[3]) != name) continue;
    BrowsedService service;
    service.port = std::stoi(fields[8]);
    std::string txt = fields.size() > 9 ? fields[9] : "";
    for (std::size_t start = txt.find('"'); start != std::string::npos; start = txt.find('"', start)) {
      std::size_t end = txt.find('"', start + 1);
      if (end == std::string::npos) break;
      service.txt.insert(txt.substr(start + 1, end - start - 1));
      start = end + 1;
    }
    found = service;
  }
  return found;
}

// Browses until the service is (or, with present false, is no longer) seen, for up to 10 s.
inline std::optional<BrowsedService> waitForService(const std::string& type, const std::string& name, bool present) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    auto seen = browseOnce(type, name);
    if (seen.has_value() == present || std::chrono::steady_clock::now() > deadline) return seen;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace vemora::test
