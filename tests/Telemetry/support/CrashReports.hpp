/*
 * Builds a crash report as nlohmann JSON for telemetry tests. It holds one exception whose stack
 * trace has a frame in the program's image and one in a system library image, along with the list
 * of debug images and fields for version, device and identity. The frames and the exception carry
 * paths, function names and free text. Each builder returns a fresh value, so a test can change or
 * erase fields of its own copy.
 */
#pragma once

#include <string>

#include <nlohmann/json.hpp>

// A raw crash report as the crash reporter hands it over, with a code image of
// the program's own and one of a system library, and the parts to vary it.
namespace vemora::test::crash_reports {

using Json = nlohmann::json;

// Frames point at images by these strings. appAddress equals the app image's image_vmaddr, while
// the app image's image_addr spells the same number with leading zeros.
inline const std::string appAddress = "0x100000000";
inline const std::string libraryAddress = "0x7ff800000000";

inline Json appImage() {
  return {{"type", "macho"},
          {"code_file", "/Applications/Vemora.app/Contents/MacOS/Vemora"},
          {"image_addr", "0x0000000100000000"},
          {"image_vmaddr", "0x100000000"},
          {"image_size", 655360},
          {"debug_id", "a1b2c3d4-e5f6-4711-8899-aabbccddeeff"},
          {"arch", "arm64"},
          {"uuid_path", "/Users/ada/secret"}};
}

// Copies every other field of the app image, so both images share debug_id, arch and size; the
// library has no image_vmaddr.
inline Json libraryImage() {
  Json image = appImage();
  image["code_file"] = "/usr/lib/system/libsystem_kernel.dylib";
  image["image_addr"] = libraryAddress;
  image.erase("image_vmaddr");
  return image;
}

inline Json frame(const std::string& instruction, const std::string& image) {
  return {{"instruction_addr", instruction},
          {"image_addr", image},
          {"function", "secretFunctionName"},
          {"filename", "/Users/ada/Project/Secret.swift"},
          {"in_app", false}};
}

inline Json exceptionRecord(const std::string& type, const Json& mechanism, Json frames) {
  return {{"type", type},           {"value", "Fatal error: password was hunter2"},
          {"module", "Vemora"},     {"thread_id", 7},
          {"mechanism", mechanism}, {"stacktrace", {{"frames", std::move(frames)}, {"registers", {{"x0", "0x1"}}}}}};
}

// The first frame lies 0x1234 past appAddress. The second frame writes its instruction address in
// upper-case hex, unlike libraryAddress.
inline Json report() {
  return {{"$exception_level", "fatal"},
          {"$exception_list",
           {exceptionRecord("EXC_BAD_ACCESS", {{"type", "mach_exception"}, {"handled", true}},
                            {frame("0x100001234", appAddress), frame("0x7FF800001234", libraryAddress)})}},
          {"$debug_images", {appImage(), libraryImage()}},
          {"app_version", "1.4.2"},
          {"$os_version", "14.4.1"},
          {"$device_name", "Ada's MacBook"},
          {"distinct_id", "someone"}};
}

}  // namespace vemora::test::crash_reports
