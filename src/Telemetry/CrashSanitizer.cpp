/*
 * Rebuilds a fatal crash report from a few checked fields. sanitize first keeps each debug image
 * that names one of the program's own images and has a valid address, UUID, architecture and size,
 * and collects those images' normalised load addresses. It then keeps an exception's frames only
 * when their image address is in that set. Any image, frame or exception that fails a check is
 * left out, and the report is refused when no image or no exception survives. address() writes
 * every hex address in one form, so image and frame addresses compare as plain strings, and
 * eligibleReport puts the consent check in front of sanitize.
 */
#include "Telemetry/CrashSanitizer.hpp"

#include <cstdint>
#include <set>
#include <string_view>

#include "Telemetry/TelemetryVersion.hpp"
#include "Telemetry/UUID.hpp"

namespace vemora {

namespace {

using Json = nlohmann::json;

// The program's own images; frames anywhere else say nothing about our code.
// These are the names macOS crash reports give them (a debug build's
// `.debug.dylib` among them), kept with the sanitiser's other fixed sets: no
// image on Linux bears them, and the host, always under the phone's control,
// drops every crash report before the sanitiser anyway.
const std::set<std::string, std::less<>>& inAppModules() {
  // Compared against the last path component of "code_file", so a full path matches by its final
  // name only.
  static const std::set<std::string, std::less<>> modules = {"Vemora", "VemoraHostMenuApp", "Vemora.debug.dylib",
                                                             "VemoraHostMenuApp.debug.dylib"};
  return modules;
}

// An image's "arch" must equal one of these exactly; any other value drops the image.
const std::set<std::string, std::less<>>& architectures() {
  static const std::set<std::string, std::less<>> known = {"arm64", "arm64e", "x86_64", "x86_64h"};
  return known;
}

// Crash kinds that carry no text of their own; any other type might, and is replaced.
const std::set<std::string, std::less<>>& exceptionTypes() {
  // A "type" not exactly in this set is replaced in rebuiltException by "NSException" or
  // "NativeCrash", so free text in the type never leaves.
  static const std::set<std::string, std::less<>> types = {
      "SIGABRT", "SIGBUS", "SIGFPE", "SIGILL", "SIGSEGV", "SIGTRAP", "EXC_BAD_ACCESS", "EXC_BAD_INSTRUCTION",
      "EXC_ARITHMETIC", "EXC_BREAKPOINT", "EXC_CRASH", "EXC_GUARD", "EXC_RESOURCE",
      // A C++ program's fatal runtime error ends in std::terminate.
      "std::terminate", "Assertion failed", "Fatal error", "Precondition failed"};
  return types;
}

// Any other mechanism type, or none, is written out as "unknown".
const std::set<std::string, std::less<>>& mechanismTypes() {
  static const std::set<std::string, std::less<>> types = {"signal", "mach_exception", "nsexception"};
  return types;
}

// 2^40 - 1, the largest "image_size" accepted; a larger size drops the image.
constexpr std::uint64_t maximumImageSize = (std::uint64_t{1} << 40) - 1;

// The normalised address held under `key`, or nothing.
std::optional<std::string> addressMember(const Json& object, std::string_view key) {
  // A missing key, a non-string value or a malformed address all give nothing.
  const Json* value = member(object, key);
  return value ? CrashSanitizer::address(*value) : std::nullopt;
}

// Null for a missing or non-string member, so callers can use the string without checking its type
// again.
const Json* stringMember(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value && value->is_string() ? value : nullptr;
}

// An array whose every element is an object, with at most `limit` elements.
const Json* objectArray(const Json* value, std::size_t limit) {
  // One bad element rejects the whole array, and an array longer than `limit` is refused rather
  // than cut short.
  if (!value || !value->is_array() || value->size() > limit) return nullptr;
  for (const Json& element : *value) {
    if (!element.is_object()) return nullptr;
  }
  return value;
}

// Trailing slashes are trimmed first, so "/a/b/" gives "b"; a path made only of slashes ends as
// "/" and is returned as it is, and a path with no slash is returned whole.
std::string_view lastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return path;
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Only JSON integers count, so a double or a number written as text fails. The signed branch tests
// >= 1 before the cast, so a negative size cannot wrap into range.
std::optional<std::uint64_t> imageSize(const Json* value) {
  if (!value || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) {
    auto size = value->get<std::uint64_t>();
    if (size >= 1 && size <= maximumImageSize) return size;
    return std::nullopt;
  }
  auto size = value->get<std::int64_t>();
  if (size >= 1 && static_cast<std::uint64_t>(size) <= maximumImageSize) return static_cast<std::uint64_t>(size);
  return std::nullopt;
}

// Every check below drops the whole image. The result is built from scratch: the type is fixed,
// code_file is cut to the module name, and debug_id is rewritten from the parsed UUID.
std::optional<Json> rebuiltImage(const Json& image) {
  const Json* codeFile = stringMember(image, "code_file");
  if (!codeFile) return std::nullopt;
  std::string module(lastPathComponent(codeFile->get_ref<const std::string&>()));
  if (!inAppModules().contains(module)) return std::nullopt;
  auto imageAddress = addressMember(image, "image_addr");
  if (!imageAddress) return std::nullopt;
  const Json* debugID = stringMember(image, "debug_id");
  auto uuid = debugID ? UUID::parse(debugID->get_ref<const std::string&>()) : std::nullopt;
  if (!uuid) return std::nullopt;
  const Json* arch = stringMember(image, "arch");
  if (!arch || !architectures().contains(arch->get_ref<const std::string&>())) return std::nullopt;
  auto size = imageSize(member(image, "image_size"));
  if (!size) return std::nullopt;

  Json rebuilt = {{"type", "macho"},
                  {"code_file", module},
                  {"image_addr", *imageAddress},
                  {"image_size", *size},
                  {"debug_id", uuid->uuidString()},
                  {"arch", *arch}};
  // "image_vmaddr" may be absent, but one that is present and malformed drops the image, not just
  // this field.
  if (const Json* vmAddress = member(image, "image_vmaddr")) {
    auto normalized = CrashSanitizer::address(*vmAddress);
    if (!normalized) return std::nullopt;
    rebuilt["image_vmaddr"] = *normalized;
  }
  return rebuilt;
}

// A frame survives only with both addresses valid and its image address among the kept images'
// normalised addresses. Symbols and any other fields are dropped, and platform and in_app are
// fixed values.
std::optional<Json> rebuiltFrame(const Json& frame, const std::set<std::string, std::less<>>& imageAddresses) {
  auto instruction = addressMember(frame, "instruction_addr");
  if (!instruction) return std::nullopt;
  auto image = addressMember(frame, "image_addr");
  if (!image || !imageAddresses.contains(*image)) return std::nullopt;
  return Json{{"instruction_addr", *instruction}, {"image_addr", *image}, {"platform", "apple"}, {"in_app", true}};
}

// An empty record, or one with no valid frames array (more than maximumFrames is invalid), gives
// nothing. Frames outside the kept images are skipped one by one, and an exception left with no
// frame is dropped.
std::optional<Json> rebuiltException(const Json& record, const std::set<std::string, std::less<>>& imageAddresses) {
  if (record.empty()) return std::nullopt;
  const Json* stacktrace = member(record, "stacktrace");
  if (!stacktrace || !stacktrace->is_object()) return std::nullopt;
  const Json* frames = objectArray(member(*stacktrace, "frames"), CrashSanitizer::maximumFrames);
  if (!frames) return std::nullopt;
  Json kept = Json::array();
  for (const Json& frame : *frames) {
    if (auto rebuilt = rebuiltFrame(frame, imageAddresses)) kept.push_back(std::move(*rebuilt));
  }
  if (kept.empty()) return std::nullopt;

  std::string mechanism = "unknown";
  if (const Json* mechanismObject = member(record, "mechanism")) {
    if (const Json* type = stringMember(*mechanismObject, "type")) {
      if (mechanismTypes().contains(type->get_ref<const std::string&>())) mechanism = type->get<std::string>();
    }
  }
  // For example, "SIGSEGV" stays as it is, while "MyError: details" becomes "NSException" under an
  // "nsexception" mechanism and "NativeCrash" under any other.
  const Json* typeValue = stringMember(record, "type");
  std::string type = typeValue ? typeValue->get<std::string>() : std::string();
  if (!exceptionTypes().contains(type)) type = mechanism == "nsexception" ? "NSException" : "NativeCrash";

  return Json{{"type", type},
              {"mechanism", {{"type", mechanism}, {"handled", false}, {"synthetic", false}}},
              {"stacktrace", {{"type", "raw"}, {"frames", std::move(kept)}}}};
}

// The first key that is present decides; a value that is not a version becomes "unknown".
std::string version(const Json& properties, std::string_view key, std::string_view fallbackKey) {
  // The fallback key is read only when the first key is absent, so an "app_version" that is a
  // number gives "unknown" even when "$app_version" holds a valid version.
  const Json* value = member(properties, key);
  if (!value) value = member(properties, fallbackKey);
  if (!value || !value->is_string()) return TelemetryVersion(std::nullopt).value;
  return TelemetryVersion(value->get_ref<const std::string&>()).value;
}

}  // namespace

std::optional<TelemetryProperties> CrashSanitizer::eligibleReport(const TelemetryProperties& properties,
                                                                  std::chrono::system_clock::time_point occurredAt,
                                                                  const ReportPreferences& preferences) {
  // Both the category allowance and a recorded enabling time are required. A crash at exactly that
  // time passes, and with no time recorded nothing is sent.
  if (!preferences.allows(ReportCategory::crashes)) return std::nullopt;
  if (!preferences.crashEnabledAt || occurredAt < *preferences.crashEnabledAt) return std::nullopt;
  return sanitize(properties);
}

std::optional<TelemetryProperties> CrashSanitizer::sanitize(const TelemetryProperties& properties) {
  // Only a non-empty object at level "fatal" goes on; every other report is refused.
  if (!properties.is_object() || properties.empty()) return std::nullopt;
  const Json* level = stringMember(properties, "$exception_level");
  if (!level || *level != "fatal") return std::nullopt;
  const Json* exceptions = objectArray(member(properties, "$exception_list"), maximumExceptions);
  const Json* images = objectArray(member(properties, "$debug_images"), maximumImages);
  // Both lists must be present and valid, or the report is refused.
  if (!exceptions || !images) return std::nullopt;

  Json keptImages = Json::array();
  std::set<std::string, std::less<>> imageAddresses;
  for (const Json& image : *images) {
    if (auto rebuilt = rebuiltImage(image)) {
      // Stored normalised, so a frame that writes the same address with capitals or leading zeros
      // still matches.
      imageAddresses.insert((*rebuilt)["image_addr"].get<std::string>());
      keptImages.push_back(std::move(*rebuilt));
    }
  }
  if (keptImages.empty()) return std::nullopt;

  Json keptExceptions = Json::array();
  for (const Json& record : *exceptions) {
    if (auto rebuilt = rebuiltException(record, imageAddresses)) keptExceptions.push_back(std::move(*rebuilt));
  }
  if (keptExceptions.empty()) return std::nullopt;

  // The result holds exactly these five keys; every other input property is dropped.
  Json result = {{"$exception_level", "fatal"},
                 {"$exception_list", std::move(keptExceptions)},
                 {"$debug_images", std::move(keptImages)},
                 {"app_version", version(properties, "app_version", "$app_version")},
                 {"os_version", version(properties, "os_version", "$os_version")}};
  // Measured on the compact dump; a report over the cap is refused whole, not trimmed.
  if (result.dump().size() > maximumSerializedBytes) return std::nullopt;
  return result;
}

std::optional<std::string> CrashSanitizer::address(const TelemetryProperties& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  // A length of 3 to 18 allows "0x" plus 1 to 16 digits, so the value fits in 64 bits and no digit
  // is shifted out.
  if (text.size() < 3 || text.size() > 18 || !text.starts_with("0x")) return std::nullopt;
  std::uint64_t number = 0;
  for (char c : std::string_view(text).substr(2)) {
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) return std::nullopt;
    // Each digit shifts in four bits; "0x0001AB" builds up to 0x1ab, and its leading zeros add
    // nothing.
    number = number << 4 | static_cast<std::uint64_t>(digit);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string normalized;
  // A do-while, so zero comes out as "0x0" rather than "0x". Digits are prepended from the lowest
  // nibble up, leaving no leading zeros.
  do {
    normalized.insert(normalized.begin(), digits[number & 0x0F]);
    number >>= 4;
  } while (number != 0);
  return "0x" + normalized;
}

}  // namespace vemora
