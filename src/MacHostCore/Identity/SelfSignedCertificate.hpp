#pragma once

#include <chrono>
#include <span>
#include <string_view>

#include "Base/Bytes.hpp"

namespace vemora::SelfSignedCertificate {

// Validity: from a minute before `now` (some clock skew on the phone's side) to
// 3,650 days after it.
inline constexpr std::chrono::seconds backdating{60};
inline constexpr std::chrono::seconds lifetime{315'360'000};

// The TBSCertificate of the host's X.509 v3 certificate: issuer and subject are the
// one common name, not a CA, digitalSignature only (critical), serverAuth.
// `serialMagnitude` is encoded as a non-negative INTEGER.
Bytes tbsCertificate(std::span<const std::uint8_t> serialMagnitude, std::string_view commonName,
                     std::chrono::system_clock::time_point now, std::span<const std::uint8_t> subjectPublicKeyInfo);

// The certificate: the TBSCertificate, ecdsa-with-SHA256 and the DER signature
// over the TBSCertificate.
Bytes certificate(std::span<const std::uint8_t> tbsCertificate, std::span<const std::uint8_t> signature);

}  // namespace vemora::SelfSignedCertificate
