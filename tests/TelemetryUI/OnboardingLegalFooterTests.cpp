/*
 * Tests of the onboarding legal footer. They check that every showing records the welcome step as
 * reached, and that its sentence links the terms and privacy pages as rich text whose links open
 * only through the injected opener. They also check that it shows no sentence without both page
 * addresses, and that turning a sentence with bracketed links into HTML escapes everything else.
 * The fixture collects recorded events and opened URLs in vectors and makes an offscreen
 * application so widgets exist without a display.
 */
#include "TelemetryUI/OnboardingLegalFooter.hpp"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QVBoxLayout>
#include <QWidget>

#include "HostMenuApp/support/OffscreenApplication.hpp"

namespace vemora {
namespace {

// The terms address holds an ampersand, so the markup test can see it escaped as &amp; in the href
// while the opener still receives the address unescaped.
const TelemetryDeployment::LegalAddresses legal{"https://legal.example.com/terms?lang=en&v=2",
                                                "https://legal.example.com/privacy", "privacy@example.com"};

class OnboardingLegalFooterTest : public ::testing::Test {
 protected:
  std::unique_ptr<QApplication> application = test::makeOffscreenApplication();
  std::vector<TelemetryEvent> recorded;
  std::vector<std::string> opened;
  // Both callbacks capture this and append, so each test reads back every event and URL in the
  // order they happened.
  OnboardingLegalFooter::Recorder recorder = [this](const TelemetryEvent& event) { recorded.push_back(event); };
  OnboardingLegalFooter::UrlOpener opener = [this](const QUrl& url) { opened.push_back(url.toString().toStdString()); };
};

TEST_F(OnboardingLegalFooterTest, EveryShowingRecordsTheWelcomeStepReached) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* footer = new OnboardingLegalFooter(recorder, legal, opener, &window);
  layout->addWidget(footer);
  // Constructing the footer records nothing; only show events do.
  EXPECT_TRUE(recorded.empty()) << "made, not yet shown";

  // Showing the window shows the footer once, and hide followed by show shows it a second time, so
  // two identical reached events are expected.
  window.show();
  footer->hide();
  footer->show();
  const TelemetryEvent reached = TelemetryEvent::onboarding(TelemetrySetupStep::welcome, TelemetryProgress::reached);
  EXPECT_EQ(recorded, std::vector<TelemetryEvent>({reached, reached}));
  EXPECT_EQ(footer->objectName(), QString(OnboardingLegalFooter::accessibilityIdentifier));
}

TEST_F(OnboardingLegalFooterTest, TheSentenceLinksBothPagesAndOpensThemThroughTheOpener) {
  OnboardingLegalFooter footer(recorder, legal, opener);
  EXPECT_EQ(footer.textFormat(), Qt::RichText);
  EXPECT_EQ(footer.text().toStdString(),
            "By continuing, you agree to our <a href=\"https://legal.example.com/terms?lang=en&amp;v=2\">Terms and "
            "Conditions</a> and acknowledge our <a href=\"https://legal.example.com/privacy\">Privacy Policy</a>.");
  // With external links off, Qt does not open a clicked link itself; each must reach the opener.
  EXPECT_FALSE(footer.openExternalLinks()) << "links go through the opener";

  // Tab moves to the next link; Return activates it.
  for (int link = 1; link <= 2; ++link) {
    // Each pass uses a fresh footer, so one Tab focuses the first link and two reach the second.
    // Return then activates the focused link, leaving opened with the terms address followed by
    // the privacy address.
    OnboardingLegalFooter shown(recorder, legal, opener);
    shown.show();
    for (int tabs = 0; tabs < link; ++tabs) {
      QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
      QApplication::sendEvent(&shown, &tab);
    }
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&shown, &enter);
  }
  EXPECT_EQ(opened, std::vector<std::string>(
                        {"https://legal.example.com/terms?lang=en&v=2", "https://legal.example.com/privacy"}));
}

TEST_F(OnboardingLegalFooterTest, WithoutBothPageAddressesTheFooterShowsNoSentence) {
  // The three cases lack at least one page: no addresses at all, terms and email without a privacy
  // page, and a privacy page alone.
  for (const TelemetryDeployment::LegalAddresses& partial :
       {TelemetryDeployment::LegalAddresses{}, TelemetryDeployment::LegalAddresses{legal.terms, {}, legal.privacyEmail},
        TelemetryDeployment::LegalAddresses{{}, legal.privacy, {}}}) {
    EXPECT_FALSE(OnboardingLegalFooter::sentenceKey(partial));
    OnboardingLegalFooter footer(recorder, partial, opener);
    EXPECT_TRUE(footer.text().isEmpty());
    footer.show();
  }
  // Three footers are each shown once, so there are three events even though none has text.
  EXPECT_EQ(recorded.size(), 3u) << "it still records each showing";
}

// Raw markup and ampersands are escaped. In a [text](url) link, quotes are escaped in both text
// and url. An unclosed link, or brackets with no target, stay literal text.
TEST(OnboardingLegalFooterSentence, OnlyTheBracketedLinksBecomeMarkup) {
  struct Case {
    std::string sentence;
    std::string html;
  };
  const std::vector<Case> cases = {
      {"Plain <b>text</b> & more", "Plain &lt;b&gt;text&lt;/b&gt; &amp; more"},
      {"See [the \"terms\"](https://a.example/t?x=\"1\") now",
       "See <a href=\"https://a.example/t?x=&quot;1&quot;\">the &quot;terms&quot;</a> now"},
      {"Unclosed [link](https://a.example", "Unclosed [link](https://a.example"},
      {"No target [here] at all", "No target [here] at all"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OnboardingLegalFooter::sentenceHtml(c.sentence).toStdString(), c.html) << c.sentence;
  }
}

}  // namespace
}  // namespace vemora
