#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "MacHostPlatform/Media/MacNowPlayingAdapterSnapshot.hpp"

namespace vemora {

// The adapter's event envelope, {"type":"data","diff":false,"payload":{...}}. Its
// members are read strictly: absent or null is absent, any other JSON type makes
// the value no event at all.
struct MacMediaRemoteAdapterStreamEvent {
  std::optional<std::string> type;
  std::optional<bool> diff;
  std::optional<nlohmann::json> payload;

  static std::optional<MacMediaRemoteAdapterStreamEvent> fromJSON(const nlohmann::json& value);
};

// One adapter line, without its line feed: a "data" event's payload, else a flat
// snapshot object. Throws (the JSON reader's error, or the flat reading's) when
// the line is neither, and when it nests deeper than any snapshot does, before
// it is parsed: copying a value nested hundreds of thousands of levels deep
// would overflow the stack.
MacNowPlayingAdapterSnapshot decodeSnapshot(std::string_view line);

}  // namespace vemora
