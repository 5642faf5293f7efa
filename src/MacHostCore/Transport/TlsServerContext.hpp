#pragma once

#include <asio/ssl/context.hpp>

#include <memory>

#include "MacHostCore/Identity/HostIdentity.hpp"

namespace vemora {

// The TLS settings every phone connection gets: the host identity's certificate
// and key, TLS 1.2 at least, otherwise OpenSSL's defaults. No client certificate
// is asked for: a phone proves itself inside the protocol, with its pairing or
// session token. Throws HostError::identityUnavailable when the identity cannot
// be used (none loaded, or a certificate that does not match its key).
std::shared_ptr<asio::ssl::context> makeTlsServerContext(const HostIdentity& identity);

}  // namespace vemora
