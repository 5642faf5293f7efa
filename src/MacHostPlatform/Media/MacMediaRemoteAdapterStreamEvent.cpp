/*
 * Turns one adapter output line into a snapshot. The line's nesting depth is checked on the raw
 * text, then the line is parsed and tried as an event envelope. A "data" event's payload is read
 * through the lenient payload record, and anything else is read as a flat snapshot object.
 */
#include "MacHostPlatform/Media/MacMediaRemoteAdapterStreamEvent.hpp"

#include <stdexcept>

#include "Base/Support/JsonNesting.hpp"

namespace vemora {

namespace {

// Our adapter's lines nest two levels deep (the event, its payload); the rest is
// room for another adapter's richer payload.
constexpr int maximumLineNesting = 16;

// Whether `object[name]` is absent, null or of the wanted type.
template <class IsWanted>
bool absentOr(const nlohmann::json& object, const char* name, IsWanted isWanted) {
  auto found = object.find(name);
  return found == object.end() || found->is_null() || isWanted(*found);
}

const nlohmann::json* present(const nlohmann::json& object, const char* name) {
  auto found = object.find(name);
  return found == object.end() || found->is_null() ? nullptr : &*found;
}

}  // namespace

std::optional<MacMediaRemoteAdapterStreamEvent> MacMediaRemoteAdapterStreamEvent::fromJSON(
    const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  // All three type checks run before any member is read, so the get calls below cannot throw a
  // type error. For example, {"type":5} is no event, while {"type":null} is an event without a
  // type.
  if (!absentOr(value, "type", [](const auto& v) { return v.is_string(); }) ||
      !absentOr(value, "diff", [](const auto& v) { return v.is_boolean(); }) ||
      !absentOr(value, "payload", [](const auto& v) { return v.is_object(); })) {
    return std::nullopt;
  }
  MacMediaRemoteAdapterStreamEvent event;
  // present skips null, so only a value that passed the check above is read.
  if (const auto* type = present(value, "type")) event.type = type->get<std::string>();
  if (const auto* diff = present(value, "diff")) event.diff = diff->get<bool>();
  if (const auto* payload = present(value, "payload")) event.payload = *payload;
  return event;
}

MacNowPlayingAdapterSnapshot decodeSnapshot(std::string_view line) {
  // Runs before parsing, so a too-deep line never becomes a json value.
  if (nestsDeeperThan(line, maximumLineNesting)) {
    throw std::runtime_error("Snapshot line nests arrays or objects more than " + std::to_string(maximumLineNesting) +
                             " levels deep.");
  }
  nlohmann::json value = nlohmann::json::parse(line);
  auto event = MacMediaRemoteAdapterStreamEvent::fromJSON(value);
  // An event with another type, or none, falls through. A flat snapshot such as {"title":"x"} has
  // no "type", so it reads as an event and is then read flat.
  if (event && event->type == "data") {
    // A data event without a payload reads as an empty object, which gives a snapshot with every
    // member absent.
    return MacNowPlayingAdapterSnapshot::fromMediaRemotePayload(
        MacMediaRemoteAdapterPayload::fromJSON(event->payload.value_or(nlohmann::json::object())));
  }
  // A value that is not an object throws here, from the flat reading.
  return MacNowPlayingAdapterSnapshot::fromFlatJSON(value);
}

}  // namespace vemora
