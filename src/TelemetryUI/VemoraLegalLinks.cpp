/*
 * Turns the deployment's configured legal addresses into URLs and builds a mailto link for privacy
 * requests. Each getter reads the current deployment and gives nothing when its address is not
 * configured. The mail link has a translated subject and, with an analytics identifier, a
 * translated body line, each percent-encoded before the whole text is parsed as an encoded URL.
 */
#include "TelemetryUI/VemoraLegalLinks.hpp"

#include <QByteArray>
#include <array>

#include "TelemetryUI/TelemetryStrings.hpp"

namespace vemora {
namespace {

std::optional<QUrl> url(const std::optional<std::string>& address) {
  if (!address) return std::nullopt;
  // StrictMode parsing does not repair the address.
  return QUrl(QString::fromStdString(*address), QUrl::StrictMode);
}

QByteArray queryValue(const std::string& text) {
  // Qt's default keeps letters, digits and "-._~": a line feed becomes "%0A" and "&" becomes
  // "%26".
  return QByteArray(text.data(), static_cast<qsizetype>(text.size())).toPercentEncoding();
}

}  // namespace

std::optional<QUrl> VemoraLegalLinks::terms() { return url(TelemetryDeployment::current().legal.terms); }

std::optional<QUrl> VemoraLegalLinks::privacy() { return url(TelemetryDeployment::current().legal.privacy); }

std::optional<std::string> VemoraLegalLinks::privacyEmail() {
  return TelemetryDeployment::current().legal.privacyEmail;
}

std::optional<QUrl> VemoraLegalLinks::privacyRequestMail(const std::optional<std::string>& analyticsID) {
  return privacyRequestMail(TelemetryDeployment::current().legal, analyticsID);
}

std::optional<QUrl> VemoraLegalLinks::privacyRequestMail(const TelemetryDeployment::LegalAddresses& legal,
                                                         const std::optional<std::string>& analyticsID) {
  if (!legal.privacyEmail) return std::nullopt;
  // The deployment accepts only plain addresses, which need no encoding as a path.
  QByteArray mail = "mailto:" + QByteArray::fromStdString(*legal.privacyEmail);
  mail += "?subject=" + queryValue(TelemetryStrings::string("Vemora privacy request"));
  if (analyticsID) {
    const std::array<std::string, 1> arguments{*analyticsID};
    // The body opens with two line feeds, "%0A%0A", before the identifier line.
    mail += "&body=" + queryValue("\n\n" + TelemetryStrings::string("Analytics ID: %@", arguments));
  }
  // Parsed as already encoded, so the percent escapes stay as built; text that does not form a
  // valid URL gives nothing.
  QUrl result = QUrl::fromEncoded(mail, QUrl::StrictMode);
  if (!result.isValid()) return std::nullopt;
  return result;
}

}  // namespace vemora
