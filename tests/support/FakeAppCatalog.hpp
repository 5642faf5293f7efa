#pragma once

#include <algorithm>

#include "Base/HostError.hpp"
#include "MacHostCore/PlatformInterfaces/AppCatalogService.hpp"
#include "support/CallRecorder.hpp"

namespace vemora::test {

// A catalog answering the apps it was given, exactly as given (icons included).
// Records "list(true)", "list(false,true)", "icon(id,64)", "launch(id)",
// "activate(id)" and "close(id,false)"; icon() answers the listed app of that id
// and fails for an unknown one.
class FakeAppCatalog : public AppCatalogService, public CallRecorder {
 public:
  void setApps(std::vector<HostAppInfo> apps) {
    std::lock_guard lock(mutex_);
    apps_ = std::move(apps);
  }
  std::vector<HostAppInfo> apps() const {
    std::lock_guard lock(mutex_);
    return apps_;
  }

  asio::awaitable<std::vector<HostAppInfo>> list(bool includeIcons) override {
    co_await enter("list(" + boolText(includeIcons) + ")");
    co_return apps();
  }
  asio::awaitable<std::vector<HostAppInfo>> list(bool includeIcons, bool forceRefresh) override {
    co_await enter("list(" + boolText(includeIcons) + "," + boolText(forceRefresh) + ")");
    co_return apps();
  }
  asio::awaitable<HostAppInfo> icon(std::string appID, std::uint32_t preferredSize) override {
    co_await enter("icon(" + appID + "," + std::to_string(preferredSize) + ")");
    auto all = apps();
    auto found = std::find_if(all.begin(), all.end(), [&](const HostAppInfo& app) { return app.appID == appID; });
    if (found == all.end()) throw HostError::operationFailed("App not found.");
    co_return *found;
  }
  asio::awaitable<void> launch(std::string appID) override { return enter("launch(" + appID + ")"); }
  asio::awaitable<void> activate(std::string appID) override { return enter("activate(" + appID + ")"); }
  asio::awaitable<void> close(std::string appID, bool force) override {
    return enter("close(" + appID + "," + boolText(force) + ")");
  }

 private:
  mutable std::mutex mutex_;
  std::vector<HostAppInfo> apps_;
};

}  // namespace vemora::test
