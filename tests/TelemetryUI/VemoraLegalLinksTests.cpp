/*
 * Tests that the privacy request mail is a mailto URL with an exact percent-encoded subject and,
 * when an analytics ID is given, a body carrying that ID. They also check that no mail exists
 * without a privacy address, and that string lookup falls back to the key while argument filling
 * treats arguments as plain text.
 */
#include "TelemetryUI/VemoraLegalLinks.hpp"

#include <gtest/gtest.h>

#include <array>

#include "TelemetryUI/TelemetryStrings.hpp"

namespace vemora {
namespace {

TEST(VemoraLegalLinks, ThePrivacyRequestMailIsExact) {
  const TelemetryDeployment::LegalAddresses legal{{}, {}, "privacy@example.com"};
  std::optional<QUrl> withoutID = VemoraLegalLinks::privacyRequestMail(legal, std::nullopt);
  ASSERT_TRUE(withoutID);
  // Spaces in the subject appear as %20 in the encoded form.
  EXPECT_EQ(withoutID->toEncoded().toStdString(), "mailto:privacy@example.com?subject=Vemora%20privacy%20request");

  std::optional<QUrl> withID = VemoraLegalLinks::privacyRequestMail(legal, "0F8FAD5B-D9CB-469F-A165-70867728950E");
  ASSERT_TRUE(withID);
  // The body begins with two encoded line feeds before the ID line, and the colon after Analytics
  // ID is encoded as %3A.
  EXPECT_EQ(withID->toEncoded().toStdString(),
            "mailto:privacy@example.com?subject=Vemora%20privacy%20request"
            "&body=%0A%0AAnalytics%20ID%3A%200F8FAD5B-D9CB-469F-A165-70867728950E");
  EXPECT_EQ(withID->scheme(), "mailto");
  EXPECT_EQ(withID->path(), "privacy@example.com");
}

TEST(VemoraLegalLinks, WithoutAPrivacyAddressThereIsNoMail) {
  EXPECT_FALSE(VemoraLegalLinks::privacyRequestMail(TelemetryDeployment::LegalAddresses{}, "ID"));
}

TEST(TelemetryStrings, WithoutATranslationTheKeyIsTheText) {
  const std::array<std::string, 1> id{"ABC"};
  EXPECT_EQ(TelemetryStrings::string("Vemora privacy request"), "Vemora privacy request");
  EXPECT_EQ(TelemetryStrings::string("Analytics ID: %@", id), "Analytics ID: ABC");
}

// Cases cover positional %2$@, %% as one literal percent, a missing argument leaving its
// placeholder, and a lone trailing percent kept as is. An argument that itself holds specifiers is
// inserted as text and never expanded.
TEST(TelemetryStrings, ArgumentsAreInsertedNeverRead) {
  struct Case {
    std::string format;
    std::vector<std::string> arguments;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"%@ and %@", {"a", "b"}, "a and b"},       {"%2$@ before %1$@", {"a", "b"}, "b before a"},
      {"100%% of %@", {"x"}, "100% of x"},        {"%@ then %@", {"only"}, "only then %@"},
      {"%@", {"%@ %n %s %1$@"}, "%@ %n %s %1$@"}, {"trailing %", {}, "trailing %"},
  };
  for (const Case& c : cases) EXPECT_EQ(TelemetryStrings::fill(c.format, c.arguments), c.text) << c.format;
}

}  // namespace
}  // namespace vemora
