// Launching, activating and closing applications picked from the catalog.
#include "Base/HostError.hpp"
#include "MacHostPlatform/Apps/MacAppCatalogService.hpp"

namespace vemora {

namespace {

// Needs entry.runningApp; callers reach it only through findRunningApp, which throws when there is
// none. The catalog URL rides along for activate's open fallback.
MacAppControlTarget controlTarget(const CatalogApp& entry) {
  const auto& running = *entry.runningApp;
  return {
      .appID = entry.info.appID,
      .bundleIdentifier = running.bundleIdentifier,
      .bundleURL = running.bundleURL,
      .processIdentifier = running.processIdentifier,
      .isFocused = running.isFocused,
      .isHidden = running.isHidden,
      .catalogURL = entry.url,
  };
}

// Every activation failure surfaces with this one message, whatever the stage.
HostError couldNotActivate(const std::string& appID) {
  return HostError::operationFailed("Could not activate app: " + appID);
}

}  // namespace

// A catalog up to 3 s old may predate a launch, so a missing or not-running entry forces one
// rebuild before either error is thrown.
asio::awaitable<CatalogApp> MacAppCatalogService::findRunningApp(std::string appID) {
  auto cached = co_await cachedCatalog(false);
  auto entry = findEntry(cached, appID);
  if (!entry || !entry->runningApp) {
    auto rebuilt = co_await cachedCatalog(true);
    entry = findEntry(rebuilt, appID);
  }
  if (!entry) throw HostError::operationFailed("App not found: " + appID);
  if (!entry->runningApp) throw HostError::operationFailed("Running app not found: " + appID);
  co_return std::move(*entry);
}

asio::awaitable<void> MacAppCatalogService::launch(std::string appID) {
  record("app.launch:" + appID);
  auto apps = co_await cachedCatalog(false);
  auto entry = findEntry(apps, appID);
  // Needs only an entry file, not a running instance; the cache is dropped only when
  // openApplication returns without throwing.
  if (!entry || !entry->url) throw HostError::operationFailed("App not found: " + appID);
  co_await workspace_->openApplication(*entry->url, true, true);
  invalidateCatalogCache("launch");
}

asio::awaitable<void> MacAppCatalogService::activate(std::string appID) {
  record("app.activate:" + appID);
  auto entry = co_await findRunningApp(appID);
  auto target = controlTarget(entry);
  std::string diagnostics = target.diagnostics();
  record("app.activate.target:" + diagnostics);

  auto stage = co_await workspace_->activateApplication(target);
  // The three success stages end here; notFound fails at once without the open fallback, while
  // failed and openFallback fall through to opening the app.
  switch (stage) {
    case MacAppActivationStage::alreadyFocused:
    case MacAppActivationStage::yielded:
    case MacAppActivationStage::direct:
      record("app.activate.result:success=true:stage=" + std::string(caseName(stage)) + ":" + diagnostics);
      invalidateCatalogCache("activate");
      co_return;
    case MacAppActivationStage::notFound:
      record("app.activate.result:success=false:stage=notFound:" + diagnostics);
      throw couldNotActivate(appID);
    case MacAppActivationStage::failed:
    case MacAppActivationStage::openFallback:
      break;
  }

  const std::string failedLine = "app.activate.result:success=false:stage=failed:" + diagnostics;
  // The running instance's bundle URL is preferred over the catalog entry's.
  auto url = target.bundleURL ? target.bundleURL : target.catalogURL;
  if (!url) {
    record(failedLine);
    throw couldNotActivate(appID);
  }
  std::optional<std::string> openError;
  // The error is kept rather than handled in the catch, so its description is recorded with the
  // failed line before the one error type is thrown.
  try {
    co_await workspace_->openApplication(*url, true, false);
  } catch (const std::exception& error) {
    openError = errorDescription(error);
  }
  if (openError) {
    record("app.activate.result:success=false:stage=openFallback:" + diagnostics + ":error=" + *openError);
    record(failedLine);
    throw couldNotActivate(appID);
  }
  record("app.activate.result:success=true:stage=openFallback:" + diagnostics);
  invalidateCatalogCache("activate");
}

asio::awaitable<void> MacAppCatalogService::close(std::string appID, bool force) {
  record("app.close:" + appID + ":force=" + (force ? "true" : "false"));
  auto entry = co_await findRunningApp(appID);
  auto target = controlTarget(entry);
  // Nothing means no live match and false a refused request; only true drops the cached catalog.
  auto accepted = co_await workspace_->terminateApplication(target, force);
  if (!accepted) throw HostError::operationFailed("App is not running: " + appID);
  if (!*accepted) throw HostError::operationFailed("Could not close app: " + appID);
  invalidateCatalogCache("close");
}

}  // namespace vemora
