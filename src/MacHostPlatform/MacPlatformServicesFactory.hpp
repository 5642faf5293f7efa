#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "MacHostCore/PlatformInterfaces/HostPlatformServices.hpp"

namespace vemora {

// Assembles every desktop service one host runtime acts through. Each call makes
// a complete new set around one event recorder, so two runtimes built one after
// the other never share a service, a recorder or an injector. It is the one place
// that picks the Linux backing of each service: the services themselves act
// through the backend they are given.
namespace MacPlatformServicesFactory {

// The lock state is re-read this often even when the desktop announces nothing.
inline constexpr std::chrono::seconds kLockStatePollInterval{30};
// Volume up and down move the system volume by this many percent.
inline constexpr std::uint32_t kVolumeStepSize = 5;

// A dry run reaches input, media, browser and system commands only: they log or
// record instead of acting. The clipboard, the app catalog and the lock state
// always act on the desktop. With a path, the recording file is created empty
// before any service exists. The injector's dry-run and failure lines are
// recorded and printed to standard output as the injector's diagnostic lines; the
// diagnostics sink records only.
// Never fails: a service that cannot reach its part of the desktop (no X display,
// no bus, no audio server) is built all the same and answers each call with an
// error that says what is missing.
HostPlatformServices make(bool dryRun, std::optional<std::filesystem::path> recordEventsPath);

}  // namespace MacPlatformServicesFactory

}  // namespace vemora
