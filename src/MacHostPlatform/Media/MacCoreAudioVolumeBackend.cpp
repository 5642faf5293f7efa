/*
 * Builds the HostErrors that the volume code raises. Read and write failures give the property
 * selector and the status as decimal numbers, while a missing output device, or a volume or mute
 * that cannot be set, is reported as unsupported.
 */
#include "MacHostPlatform/Media/MacCoreAudioVolumeBackend.hpp"

#include <string>

namespace vemora {

// For example, `volumeReadFailed(VolumeProperty::volume, -1)` reads "CoreAudio read failed for
// selector 1987013741 with status -1."
HostError volumeReadFailed(std::uint32_t property, std::int32_t status) {
  return HostError::operationFailed("CoreAudio read failed for selector " + std::to_string(property) + " with status " +
                                    std::to_string(status) + ".");
}

HostError volumeWriteFailed(std::uint32_t property, std::int32_t status) {
  return HostError::operationFailed("CoreAudio write failed for selector " + std::to_string(property) +
                                    " with status " + std::to_string(status) + ".");
}

HostError noDefaultOutputDevice() { return HostError::unsupported("No default CoreAudio output device is available."); }

HostError volumeNotSettable() {
  return HostError::unsupported("The current output device does not expose settable software volume.");
}

HostError muteNotSettable() {
  return HostError::unsupported("The current output device does not expose settable software mute.");
}

}  // namespace vemora
