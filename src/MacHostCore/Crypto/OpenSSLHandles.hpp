#pragma once

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace vemora {

namespace openssl_detail {
template <auto Free>
struct Deleter {
  template <class Handle>
  void operator()(Handle* handle) const {
    Free(handle);
  }
};
}  // namespace openssl_detail

// One owner per OpenSSL handle type, so that no error path leaks a key or a context.
using EVPPKeyOwner = std::unique_ptr<EVP_PKEY, openssl_detail::Deleter<EVP_PKEY_free>>;
using EVPPKeyContextOwner = std::unique_ptr<EVP_PKEY_CTX, openssl_detail::Deleter<EVP_PKEY_CTX_free>>;
using EVPMDContextOwner = std::unique_ptr<EVP_MD_CTX, openssl_detail::Deleter<EVP_MD_CTX_free>>;
using X509Owner = std::unique_ptr<X509, openssl_detail::Deleter<X509_free>>;
// Cleared on release: the big numbers we hold are private scalars.
using BIGNUMOwner = std::unique_ptr<BIGNUM, openssl_detail::Deleter<BN_clear_free>>;
using ParamBuilderOwner = std::unique_ptr<OSSL_PARAM_BLD, openssl_detail::Deleter<OSSL_PARAM_BLD_free>>;
using ParamsOwner = std::unique_ptr<OSSL_PARAM, openssl_detail::Deleter<OSSL_PARAM_free>>;

// A failed OpenSSL operation. The message is a description only (no key material):
// the root cause from this thread's OpenSSL error queue, which is emptied, or
// "Unknown Security error." when the queue held nothing.
class OpenSSLError : public std::runtime_error {
 public:
  OpenSSLError();
  // For failures we detect ourselves; the error queue is emptied all the same.
  explicit OpenSSLError(const std::string& description);
};

}  // namespace vemora
