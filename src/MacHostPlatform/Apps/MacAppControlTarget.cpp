/*
 * Builds a control target's event-log text, writing "<nil>" for each absent part and true or false
 * for the flags.
 */
#include "MacHostPlatform/Apps/MacAppControlTarget.hpp"

namespace vemora {

namespace {

constexpr const char* nilText = "<nil>";

const char* trueOrFalse(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string MacAppControlTarget::diagnostics() const {
  // The bundle URL shows first, and the catalog URL only when the running instance had none.
  const FileURL* url = bundleURL ? &*bundleURL : (catalogURL ? &*catalogURL : nullptr);
  return "appID=" + appID + ":bundleID=" + bundleIdentifier.value_or(nilText) +
         ":url=" + (url != nullptr ? url->path() : nilText) +
         ":pid=" + (processIdentifier ? std::to_string(*processIdentifier) : nilText) +
         ":focused=" + trueOrFalse(isFocused) + ":hidden=" + trueOrFalse(isHidden);
}

}  // namespace vemora
