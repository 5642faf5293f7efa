#pragma once

#include <map>
#include <memory>
#include <string>

#include "HostMenuApp/Stores/SettingsStore.hpp"
#include "support/TemporaryDirectory.hpp"

namespace vemora::test {

// A settings store in a folder of the test's own, its standard domain beside
// it, with the launch options given.
class TestSettings {
 public:
  explicit TestSettings(std::map<std::string, std::string> environment = {},
                        std::vector<std::string> arguments = {"vemora-host"})
      : options_(AppRuntimeOptions::fixed(std::move(environment), std::move(arguments))) {}

  std::shared_ptr<UserDefaults> standardDomain() { return UserDefaults::open(folder_.path(), std::nullopt); }

  // A store over what is stored now: a later call is the next launch.
  std::shared_ptr<SettingsStore> open() {
    return std::make_shared<SettingsStore>(standardDomain(), options_, standardDomain());
  }

 private:
  TemporaryDirectory folder_;
  AppRuntimeOptions options_;
};

}  // namespace vemora::test
