/*
 * Shows the legal sentence under the welcome screen as a small, faded, wrapped label with links.
 * The sentence key is built from the terms and privacy addresses, translated, and turned into HTML
 * in which each "[text](address)" becomes an anchor. Clicked links go through linkActivated to an
 * injectable opener instead of Qt's own handling. Each non-spontaneous show sends the
 * welcome-reached onboarding event to the recorder.
 */
#include "TelemetryUI/OnboardingLegalFooter.hpp"

#include <QDesktopServices>
#include <QShowEvent>
#include <utility>

#include "TelemetryUI/TelemetryStrings.hpp"

namespace vemora {
namespace {

QString escaped(std::string_view text) {
  // Decodes the UTF-8 text and escapes it for HTML, so "<" or "&" in a sentence or an address
  // cannot form markup.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toHtmlEscaped();
}

}  // namespace

OnboardingLegalFooter::OnboardingLegalFooter(Recorder record, TelemetryDeployment::LegalAddresses legal,
                                             UrlOpener openUrl, QWidget* parent)
    : QLabel(parent), record_(std::move(record)) {
  setObjectName(accessibilityIdentifier);
  setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  setWordWrap(true);
  QFont footnote = font();
  // A footnote size: 13 pt becomes 10 pt.
  footnote.setPointSizeF(footnote.pointSizeF() * 10.0 / 13.0);
  setFont(footnote);
  QPalette secondary = palette();
  QColor text = secondary.color(QPalette::WindowText);
  text.setAlphaF(0.6);
  secondary.setColor(QPalette::WindowText, text);
  setPalette(secondary);
  // As tall as its wrapped lines, as wide as it is given.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

  // Without both addresses no text is set, and the label stays empty.
  if (std::optional<std::string> key = sentenceKey(legal)) {
    setTextFormat(Qt::RichText);
    // The translated sentence must keep the bracket-and-parenthesis form for its links to appear.
    setText(sentenceHtml(TelemetryStrings::string(*key)));
  }
  setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  // Links go through linkActivated to the opener rather than being opened by Qt, so a
  // caller-supplied opener sees every click.
  setOpenExternalLinks(false);
  if (!openUrl) openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  connect(this, &QLabel::linkActivated, this,
          [open = std::move(openUrl)](const QString& link) { open(QUrl(link, QUrl::StrictMode)); });
}

std::optional<std::string> OnboardingLegalFooter::sentenceKey(const TelemetryDeployment::LegalAddresses& legal) {
  if (!legal.terms || !legal.privacy) return std::nullopt;
  return "By continuing, you agree to our [Terms and Conditions](" + *legal.terms +
         ") and acknowledge our [Privacy Policy](" + *legal.privacy + ").";
}

QString OnboardingLegalFooter::sentenceHtml(std::string_view sentence) {
  QString html;
  std::size_t position = 0;
  while (position < sentence.size()) {
    const std::size_t open = sentence.find('[', position);
    const std::size_t middle = open == std::string_view::npos ? open : sentence.find("](", open);
    const std::size_t close = middle == std::string_view::npos ? middle : sentence.find(')', middle);
    // When no complete "[text](address)" remains, the rest is appended as plain text below.
    if (close == std::string_view::npos) break;
    // For "A [T](u) B" this emits "A ", then an anchor to "u" reading "T", and " B" is added after
    // the loop.
    html += escaped(sentence.substr(position, open - position));
    html += "<a href=\"" + escaped(sentence.substr(middle + 2, close - middle - 2)) + "\">" +
            escaped(sentence.substr(open + 1, middle - open - 1)) + "</a>";
    position = close + 1;
  }
  // Covers text after the last link and a sentence with no link at all.
  if (position < sentence.size()) html += escaped(sentence.substr(position));
  return html;
}

void OnboardingLegalFooter::showEvent(QShowEvent* event) {
  QLabel::showEvent(event);
  // A window restored by the desktop shows its widgets again; only a showing
  // of our own puts the footer on screen anew.
  if (!event->spontaneous() && record_) {
    record_(TelemetryEvent::onboarding(TelemetrySetupStep::welcome, TelemetryProgress::reached));
  }
}

}  // namespace vemora
