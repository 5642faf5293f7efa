#include "MacHostPlatform/Apps/linux/SystemAppCatalog.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "Base/HostError.hpp"
#include "MacHostPlatform/Apps/AppCatalogFakes.hpp"
#include "support/DisplayVariable.hpp"
#include "support/HangWatchdog.hpp"

namespace vemora {
namespace {

// Without a display the catalog still constructs, and every call that needs the
// desktop fails with an error the phone can show.
TEST(SystemAppCatalog, WithoutADisplayCallsFailWithAClearError) {
  test::DisplayVariable noDisplay(std::nullopt);
  auto catalog = makeSystemAppCatalogService(std::make_shared<EventRecorder>());
  try {
    test::runAwaitable(catalog->list(false));
    ADD_FAILURE() << "listing without a display succeeded";
  } catch (const HostError& error) {
    EXPECT_EQ(error,
              HostError::unsupported("No X11 display is available: the app catalog needs an X11 desktop session."));
  }
  EXPECT_THROW(test::runAwaitable(catalog->activate("org.example.Mail.desktop")), HostError);
}

// Made and ended many times in a row without a display, each time soon after a
// request and at another moment of its icon threads' start (they start their
// decoders ahead): what the threads still do at the end finds all it reaches.
TEST(SystemAppCatalog, IsMadeAndEndedManyTimesInARowWithoutADisplay) {
  test::HangWatchdog watchdog("making and ending the app catalog", std::chrono::seconds(120));
  test::DisplayVariable noDisplay(std::nullopt);
  for (int round = 0; round < 30; ++round) {
    auto catalog = makeSystemAppCatalogService(std::make_shared<EventRecorder>());
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 10 * 5));
    EXPECT_THROW(test::runAwaitable(catalog->icon("org.example.Mail.desktop", 64)), HostError);
  }
}

}  // namespace
}  // namespace vemora
