/*
 * Gathers the keys by which this entry matches other records of the same application.
 */
#include "MacHostPlatform/Apps/CatalogApp.hpp"

namespace vemora {

AppIdentityKeys CatalogApp::identityKeys() const {
  AppIdentityKeys keys;
  // For example, "/a/X.desktop" yields "url:/a/X.desktop".
  keys.insert((info.appID.starts_with('/') ? "url:" : "bundle:") + info.appID);
  if (url) keys.insert("url:" + url->path());
  if (runningApp) keys.merge(runningApp->identityKeys());
  return keys;
}

}  // namespace vemora
