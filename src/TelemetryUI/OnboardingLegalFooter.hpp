#pragma once

#include <QLabel>
#include <QUrl>
#include <functional>
#include <optional>
#include <string>

#include "Telemetry/TelemetryDeployment.hpp"
#include "Telemetry/TelemetryEvent.hpp"

class QShowEvent;

namespace vemora {

// The sentence under the welcome screen that links to the deployment's terms and
// privacy pages. Every time it is shown it records that the welcome step was
// reached; the recorder's owner decides whether anything is sent.
//
// Without both page addresses the footer shows no sentence (nothing to agree to
// that could be read), and so no links; it still records.
class OnboardingLegalFooter : public QLabel {
  Q_OBJECT

 public:
  using Recorder = std::function<void(const TelemetryEvent&)>;
  using UrlOpener = std::function<void(const QUrl&)>;

  static constexpr char accessibilityIdentifier[] = "onboarding.legal";

  // `legal` defaults to the deployment's addresses; `openUrl` to the desktop's
  // browser.
  explicit OnboardingLegalFooter(Recorder record,
                                 TelemetryDeployment::LegalAddresses legal = TelemetryDeployment::current().legal,
                                 UrlOpener openUrl = {}, QWidget* parent = nullptr);

  // The untranslated sentence, which is also its localization key: the link
  // texts in square brackets, each followed by its address in parentheses.
  // None without both addresses.
  static std::optional<std::string> sentenceKey(const TelemetryDeployment::LegalAddresses& legal);

  // The sentence as the label shows it: its own text escaped, each
  // "[text](address)" an anchor.
  static QString sentenceHtml(std::string_view sentence);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  Recorder record_;
};

}  // namespace vemora
