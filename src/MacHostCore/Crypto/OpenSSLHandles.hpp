#pragma once

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <stdexcept>
#include <string>

#include "Base/Support/UniqueHandle.hpp"

namespace vemora {

// One owner per OpenSSL handle type, so that no error path leaks a key or a context.
using EVPPKeyOwner = UniqueHandle<EVP_PKEY, EVP_PKEY_free>;
using EVPPKeyContextOwner = UniqueHandle<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using EVPMDContextOwner = UniqueHandle<EVP_MD_CTX, EVP_MD_CTX_free>;
using CipherOwner = UniqueHandle<EVP_CIPHER, EVP_CIPHER_free>;
using CipherContextOwner = UniqueHandle<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using X509Owner = UniqueHandle<X509, X509_free>;
// Cleared on release: the big numbers we hold are private scalars.
using BIGNUMOwner = UniqueHandle<BIGNUM, BN_clear_free>;
using ParamBuilderOwner = UniqueHandle<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using ParamsOwner = UniqueHandle<OSSL_PARAM, OSSL_PARAM_free>;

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
