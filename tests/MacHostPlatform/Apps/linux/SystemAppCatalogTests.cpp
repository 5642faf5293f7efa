#include "MacHostPlatform/Apps/linux/SystemAppCatalog.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "Base/HostError.hpp"
#include "MacHostPlatform/Apps/AppCatalogFakes.hpp"

namespace vemora {
namespace {

// Without a display the catalog still constructs, and every call that needs the
// desktop fails with an error the phone can show.
TEST(SystemAppCatalog, WithoutADisplayCallsFailWithAClearError) {
  const char* saved = std::getenv("DISPLAY");
  std::string display = saved != nullptr ? saved : "";
  ::unsetenv("DISPLAY");
  auto catalog = makeSystemAppCatalogService(std::make_shared<EventRecorder>());
  try {
    test::runAwaitable(catalog->list(false));
    ADD_FAILURE() << "listing without a display succeeded";
  } catch (const HostError& error) {
    EXPECT_EQ(error,
              HostError::unsupported("No X11 display is available: the app catalog needs an X11 desktop session."));
  }
  EXPECT_THROW(test::runAwaitable(catalog->activate("org.example.Mail.desktop")), HostError);
  if (saved != nullptr) ::setenv("DISPLAY", display.c_str(), 1);
}

}  // namespace
}  // namespace vemora
