#pragma once

#include <memory>
#include <string>

#include "Base/Bytes.hpp"
#include "MacHostCore/Identity/HostTLSIdentity.hpp"

namespace vemora {

// The host's identity as one load of the identity store produced it.
struct HostIdentity {
  // 32 lowercase hex digits: the first 16 bytes of subjectPublicKeyInfoSHA256.
  std::string hostID;
  // DER SubjectPublicKeyInfo of the P-256 public key (91 bytes).
  Bytes subjectPublicKeyInfo;
  Bytes subjectPublicKeyInfoSHA256;
  // True only when this load created the key.
  bool wasGenerated = false;
  // The self-signed certificate built for this load, DER.
  Bytes certificate;
  // That certificate bound to the private key, shared with the TLS listener.
  std::shared_ptr<const HostTLSIdentity> tlsIdentity;
};

}  // namespace vemora
