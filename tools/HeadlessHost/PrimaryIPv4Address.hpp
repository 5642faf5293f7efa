#pragma once

#include <optional>
#include <string>

namespace vemora {

// The address a phone on the local network reaches this machine at, in dotted
// form: the first IPv4 address of an interface that is up and not loopback,
// preferring a wired Ethernet interface ("en..."); none when there is no such
// interface.
std::optional<std::string> primaryIPv4Address();

}  // namespace vemora
