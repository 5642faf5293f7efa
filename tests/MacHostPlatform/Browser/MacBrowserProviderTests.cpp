/*
 * Tests the provider tables. Bundle identifiers match without regard to case but only as whole
 * strings. The default table lists six browsers, each with one distinct identifier, in the order
 * used to break ties. The Linux table recognises browsers by desktop entry name.
 */
#include "MacHostPlatform/Browser/MacBrowserProvider.hpp"

#include <gtest/gtest.h>

#include "MacHostPlatform/Browser/linux/LinuxBrowserProviders.hpp"

namespace vemora {
namespace {

// A longer identifier, a prefix and the empty string all fail, so matching is not by substring.
TEST(MacBrowserProvider, IdentifiersMatchIgnoringCaseButOnlyWhole) {
  const MacBrowserProvider& safari = MacBrowserProvider::defaultProviders().front();
  struct Case {
    const char* identifier;
    bool matches;
  };
  for (const Case& c :
       {Case{"com.apple.Safari", true}, Case{"com.apple.safari", true}, Case{"COM.APPLE.SAFARI", true},
        Case{"com.apple.SafariTechnologyPreview", false}, Case{"com.apple.Safar", false}, Case{"", false}}) {
    EXPECT_EQ(safari.matches(c.identifier), c.matches) << c.identifier;
  }
}

// Index 3 being Firefox is what the service tests rely on when they compare routes.
TEST(MacBrowserProvider, DefaultTableHoldsSixBrowsersInTieBreakOrderEachWithItsOwnIdentifier) {
  std::vector<std::string> names;
  std::set<std::string> identifiers;
  for (const auto& provider : MacBrowserProvider::defaultProviders()) {
    names.push_back(provider.name);
    ASSERT_EQ(provider.bundleIdentifiers.size(), 1U);
    identifiers.insert(*provider.bundleIdentifiers.begin());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Safari", "Chrome", "Edge", "Firefox", "Brave", "Opera Stable"}));
  EXPECT_EQ(identifiers.size(), 6U);
  EXPECT_EQ(MacBrowserProvider::defaultProviders()[3].kind, MacBrowserProviderKind::firefox);
}

// Names match only whole, so "chromium-browser" without ".desktop" fails.
TEST(LinuxBrowserProviders, KnowFirefoxUnderBothEntryNamesAndChromium) {
  auto providers = linuxBrowserProviders();
  ASSERT_EQ(providers.size(), 2U);
  EXPECT_EQ(providers[0].name, "Firefox");
  EXPECT_EQ(providers[0].kind, MacBrowserProviderKind::firefox);
  EXPECT_TRUE(providers[0].matches("firefox-esr.desktop"));
  EXPECT_TRUE(providers[0].matches("firefox.desktop"));
  EXPECT_EQ(providers[1].name, "Chromium");
  EXPECT_EQ(providers[1].kind, MacBrowserProviderKind::chromium);
  EXPECT_TRUE(providers[1].matches("chromium.desktop"));
  EXPECT_FALSE(providers[1].matches("chromium-browser"));
}

}  // namespace
}  // namespace vemora
