#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vemora {

// The running system's version as its distribution names it: VERSION_ID of
// /etc/os-release (else /usr/lib/os-release), "12" on Debian 12. Nothing when
// neither file names one.
std::optional<std::string> operatingSystemVersion();

// VERSION_ID of an os-release text, without its quotes.
std::optional<std::string> osReleaseVersion(std::string_view osRelease);

}  // namespace vemora
