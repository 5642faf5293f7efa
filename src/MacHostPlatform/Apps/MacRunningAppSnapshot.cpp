/*
 * Derives a running application's identity keys and its listed name; the name key uses
 * displayName, so an app with neither identifier nor URL is known by its name, or by "name:" alone
 * when that is empty.
 */
#include "MacHostPlatform/Apps/MacRunningAppSnapshot.hpp"

namespace vemora {

AppIdentityKeys MacRunningAppSnapshot::identityKeys() const {
  AppIdentityKeys keys;
  if (bundleIdentifier) keys.insert("bundle:" + *bundleIdentifier);
  if (bundleURL) keys.insert("url:" + bundleURL->path());
  if (keys.empty()) keys.insert("name:" + displayName());
  return keys;
}

std::string MacRunningAppSnapshot::displayName() const {
  if (localizedName) return *localizedName;
  if (bundleURL) return bundleURL->lastPathComponentDeletingExtension();
  if (bundleIdentifier) return *bundleIdentifier;
  return "";
}

}  // namespace vemora
