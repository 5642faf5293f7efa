#pragma once

#include <QUrl>
#include <optional>
#include <string>

#include "Telemetry/TelemetryDeployment.hpp"

namespace vemora {

// The operator's legal addresses (from the deployment setting, each absent when
// not configured) and the privacy-request e-mail built from them.
class VemoraLegalLinks {
 public:
  static std::optional<QUrl> terms();
  static std::optional<QUrl> privacy();
  static std::optional<std::string> privacyEmail();

  // "mailto:<address>?subject=...", with a "body" of two line feeds and the
  // analytics identifier line when one is given. Every query value is
  // percent-encoded (all but letters, digits and "-._~"), so a translated
  // subject holding "&" or "=" cannot add a field. None without an address.
  static std::optional<QUrl> privacyRequestMail(const std::optional<std::string>& analyticsID);
  static std::optional<QUrl> privacyRequestMail(const TelemetryDeployment::LegalAddresses& legal,
                                                const std::optional<std::string>& analyticsID);
};

}  // namespace vemora
