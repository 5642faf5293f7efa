#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "Telemetry/TelemetryRequest.hpp"

namespace vemora {

// What libcurl's own URL parser reads in a URL: the same parser then sends the
// request, so what was checked is what leaves. The path is percent-decoded and
// taken as written (no "." or ".." segments resolved); nothing for a URL libcurl
// refuses or whose path decodes to a control character.
struct CurlURLParts {
  std::string scheme;
  std::string host;
  std::string decodedPath;
  // Each absent when the URL has none.
  std::optional<std::string> user;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};
std::optional<CurlURLParts> curlURLParts(const std::string& url);

struct CurlTransferOptions {
  // PEM certificates to trust instead of the system's; the system store otherwise.
  std::optional<std::filesystem::path> certificateAuthorities;
  // A connection not made within this time fails, and so does an exchange in
  // which no byte has moved either way for this long.
  std::chrono::seconds idleTimeout{30};
};

// One HTTPS exchange over libcurl, run on the calling thread until it ends. Only
// https is spoken, redirections are never followed, the peer's certificate and
// name are always verified, there are no cookies and no shared connections, and
// the request goes out exactly as given: libcurl's own Accept, Expect and
// Content-Type defaults are suppressed.
class CurlTransfer {
 public:
  // A response larger than these cannot be an ingestion endpoint's answer.
  static constexpr std::size_t maximumHeaderBytes = 64 * 1024;
  static constexpr std::size_t maximumBodyBytes = 1024 * 1024;

  // Called on the transferring thread. Each answers whether to go on; false
  // stops the exchange at once.
  struct Events {
    // The final response's status and headers, before any of its body.
    std::function<bool(const TelemetryResponse& head)> response;
    std::function<bool(std::span<const std::uint8_t> data)> data;
    // Polled while the exchange waits or moves, at least once a second.
    std::function<bool()> keepGoing;
  };

  enum class Ending { completed, stopped, failed };
  struct Result {
    Ending ending = Ending::failed;
    std::string failure;  // why, for `failed`
  };

  static Result perform(const TelemetryRequest& request, const CurlTransferOptions& options, const Events& events);
};

}  // namespace vemora
