/*
 * Converts the trusted-device state to and from its JSON file. encode writes the version and an
 * object of device records keyed by id, and adds the previous token hash only when one is set.
 * decode first rejects text nested deeper than the limit, then parses it, then walks the tree with
 * StrictReader, whose typed accessors turn each missing key or wrong type into invalidFile.
 * StrictReader holds only a reference to the source path, so the path must outlive the reader.
 * Every failure, parser errors included, leaves through invalidFile, so messages name the path and
 * the key and never carry the parser's own text.
 */
#include "MacHostCore/Pairing/PersistedState.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include "Base/HostError.hpp"
#include "Base/Support/JsonNesting.hpp"
#include "Base/Support/LineSafeText.hpp"

namespace vemora {

namespace {

using nlohmann::json;

// The file nests three levels deep (the top level, the devices, each device); a
// deeper one is not ours.
constexpr int maximumNesting = 8;

// Dotted key name for messages: an empty where gives just "version", while where
// trustedDevices["a"] with key clientPlatform gives trustedDevices["a"].clientPlatform.
std::string qualified(const std::string& where, const char* key) { return where.empty() ? key : where + "." + key; }

// Walks the parsed file and explains the first thing that is not as we write it.
class StrictReader {
 public:
  explicit StrictReader(const std::filesystem::path& source) : source_(source) {}

  // Never returns, so each accessor can use the value right after its check fails; the thrown
  // error names source_ and the problem.
  [[noreturn]] void fail(const std::string& problem) const { throw PersistedState::invalidFile(source_, problem); }

  // `where` is empty for the top-level object, else the path of a nested object.
  const json& member(const json& object, const std::string& where, const char* key) const {
    auto found = object.find(key);
    // Expects object to be a JSON object already, since every caller checks it through object()
    // first; a missing key names the enclosing object, never a value.
    if (found == object.end()) fail((where.empty() ? "the top-level object" : where) + " has no \"" + key + "\".");
    return *found;
  }

  const json& object(const json& value, const std::string& name) const {
    if (!value.is_object()) fail(name + " must be a JSON object.");
    return value;
  }

  std::string string(const json& object, const std::string& where, const char* key) const {
    const json& value = member(object, where, key);
    if (!value.is_string()) fail(qualified(where, key) + " must be a string.");
    return value.get<std::string>();
  }

  std::optional<std::string> optionalString(const json& object, const std::string& where, const char* key) const {
    if (!object.contains(key)) return std::nullopt;
    return string(object, where, key);
  }

  std::uint64_t unsignedInteger(const json& object, const std::string& where, const char* key) const {
    const json& value = member(object, where, key);
    // nlohmann stores non-negative integer literals as unsigned, so 0 passes while -1, 1.5 and
    // strings fail.
    if (!value.is_number_unsigned()) fail(qualified(where, key) + " must be an unsigned 64-bit integer.");
    return value.get<std::uint64_t>();
  }

  std::int64_t signedInteger(const json& object, const std::string& where, const char* key) const {
    const json& value = member(object, where, key);
    // A non-negative literal parses as unsigned, so it fits only up to INT64_MAX:
    // 9223372036854775807 passes and 9223372036854775808 fails, while a negative literal is signed
    // and always fits.
    bool fits = value.is_number_integer() &&
                (!value.is_number_unsigned() ||
                 value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    if (!fits) fail(qualified(where, key) + " must be a 64-bit integer.");
    return value.get<std::int64_t>();
  }

 private:
  const std::filesystem::path& source_;
};

// Braced initialisers are evaluated left to right, so the first missing or mistyped key in field
// order is the one reported.
TrustedDevice decodeDevice(const StrictReader& reader, const json& value, const std::string& where) {
  const json& record = reader.object(value, where);
  return TrustedDevice{
      .clientDeviceName = reader.string(record, where, "clientDeviceName"),
      .clientPlatform = reader.string(record, where, "clientPlatform"),
      .clientVersion = reader.string(record, where, "clientVersion"),
      .sessionTokenHashHex = reader.string(record, where, "sessionTokenHashHex"),
      .createdAtUnixMs = reader.unsignedInteger(record, where, "createdAtUnixMs"),
      .lastSeenAtUnixMs = reader.unsignedInteger(record, where, "lastSeenAtUnixMs"),
      .expiresAtUnixMs = reader.unsignedInteger(record, where, "expiresAtUnixMs"),
      // Written by newer hosts only: files of older ones have none.
      .previousSessionTokenHashHex = reader.optionalString(record, where, "previousSessionTokenHashHex"),
  };
}

}  // namespace

HostError PersistedState::invalidFile(const std::filesystem::path& source, const std::string& problem) {
  return HostError::operationFailed("The trusted-device file " + lineSafe(source.string()) + " is invalid: " + problem +
                                    " Restore it from a backup, or remove it and pair the phones again.");
}

std::string PersistedState::encode() const {
  json devices = json::object();
  for (const auto& [id, device] : trustedDevices) {
    json record = {
        {"clientDeviceName", device.clientDeviceName}, {"clientPlatform", device.clientPlatform},
        {"clientVersion", device.clientVersion},       {"sessionTokenHashHex", device.sessionTokenHashHex},
        {"createdAtUnixMs", device.createdAtUnixMs},   {"lastSeenAtUnixMs", device.lastSeenAtUnixMs},
        {"expiresAtUnixMs", device.expiresAtUnixMs},
    };
    // An extra key, which hosts that do not know it pass over.
    if (device.previousSessionTokenHashHex) record["previousSessionTokenHashHex"] = *device.previousSessionTokenHashHex;
    devices[id] = std::move(record);
  }
  json root = {{"version", version}, {"trustedDevices", std::move(devices)}};
  return root.dump();
}

PersistedState PersistedState::decode(std::string_view text, const std::filesystem::path& source) {
  StrictReader reader(source);
  // Checked on the raw text before parsing, so overly deep input never reaches the parser.
  if (nestsDeeperThan(text, maximumNesting)) {
    reader.fail("it nests arrays or objects more than " + std::to_string(maximumNesting) + " levels deep.");
  }
  json root;
  // The parser's own messages quote the text it read: the store's words stand in.
  try {
    root = json::parse(text);
  } catch (const json::parse_error& error) {
    reader.fail("not valid JSON (at byte " + std::to_string(error.byte) + ").");
  } catch (const json::out_of_range&) {
    reader.fail("it holds a number out of range.");
  } catch (const json::exception&) {
    reader.fail("not valid JSON.");
  }
  // Makes sure the root is an object before any member lookup on it.
  reader.object(root, "the top level");

  PersistedState state;
  // Read as signed so that any 64-bit version, negatives included, is kept and written back
  // unchanged.
  state.version = reader.signedInteger(root, "", "version");
  const json& devices = reader.object(reader.member(root, "", "trustedDevices"), "trustedDevices");
  for (const auto& [id, value] : devices.items()) {
    // The id is the file's text, shown as any outside text is.
    std::string where = "trustedDevices[\"" + lineSafe(id) + "\"]";
    // The keys of a parsed JSON object are distinct, so each emplace inserts a new entry.
    state.trustedDevices.emplace(id, decodeDevice(reader, value, where));
  }
  return state;
}

}  // namespace vemora
