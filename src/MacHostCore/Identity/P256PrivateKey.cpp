#include "MacHostCore/Identity/P256PrivateKey.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>

namespace vemora {

namespace {

constexpr int scalarSize = 32;

void require(int status) {
  if (status != 1) throw OpenSSLError();
}

EVPPKeyContextOwner contextFor(EVP_PKEY* key) {
  EVPPKeyContextOwner context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!context) throw OpenSSLError();
  return context;
}

}  // namespace

P256PrivateKey P256PrivateKey::generate() {
  EVPPKeyOwner key(EVP_EC_gen(SN_X9_62_prime256v1));
  if (!key) throw OpenSSLError();
  return P256PrivateKey(std::move(key));
}

P256PrivateKey P256PrivateKey::fromX963(std::span<const std::uint8_t> representation) {
  if (representation.size() != x963Size) {
    throw OpenSSLError("The key data is not a " + std::to_string(x963Size) + "-byte P-256 key.");
  }
  auto publicPoint = representation.first(publicPointSize);
  BIGNUMOwner scalar(BN_secure_new());
  if (!scalar || !BN_bin2bn(representation.data() + publicPointSize, scalarSize, scalar.get())) throw OpenSSLError();

  ParamBuilderOwner builder(OSSL_PARAM_BLD_new());
  if (!builder) throw OpenSSLError();
  require(OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, SN_X9_62_prime256v1, 0));
  require(
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, publicPoint.data(), publicPoint.size()));
  require(OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()));
  ParamsOwner params(OSSL_PARAM_BLD_to_param(builder.get()));
  if (!params) throw OpenSSLError();

  EVPPKeyContextOwner context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!context) throw OpenSSLError();
  require(EVP_PKEY_fromdata_init(context.get()));
  EVP_PKEY* imported = nullptr;
  require(EVP_PKEY_fromdata(context.get(), &imported, EVP_PKEY_KEYPAIR, params.get()));
  EVPPKeyOwner key(imported);

  // Import takes point and scalar as given; a key whose halves disagree would sign
  // for a different identity than the one the phone pinned.
  if (EVP_PKEY_check(contextFor(key.get()).get()) != 1) {
    throw OpenSSLError("The stored key is not a consistent P-256 key pair.");
  }
  return P256PrivateKey(std::move(key));
}

Bytes P256PrivateKey::x963Representation() const {
  Bytes representation = publicPoint();
  BIGNUM* rawScalar = nullptr;
  require(EVP_PKEY_get_bn_param(key_.get(), OSSL_PKEY_PARAM_PRIV_KEY, &rawScalar));
  BIGNUMOwner scalar(rawScalar);
  representation.resize(x963Size);
  if (BN_bn2binpad(scalar.get(), representation.data() + publicPointSize, scalarSize) != scalarSize) {
    OPENSSL_cleanse(representation.data(), representation.size());
    throw OpenSSLError("The private scalar does not fit in 32 bytes.");
  }
  return representation;
}

Bytes P256PrivateKey::publicPoint() const {
  Bytes point(publicPointSize);
  std::size_t length = 0;
  require(EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &length));
  if (length != publicPointSize || point[0] != 0x04) throw OpenSSLError("The public key is not an uncompressed point.");
  return point;
}

Bytes P256PrivateKey::signSHA256(std::span<const std::uint8_t> message) const {
  EVPMDContextOwner context(EVP_MD_CTX_new());
  if (!context) throw OpenSSLError();
  require(EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_.get()));
  std::size_t length = 0;
  require(EVP_DigestSign(context.get(), nullptr, &length, message.data(), message.size()));
  Bytes signature(length);
  require(EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()));
  signature.resize(length);
  return signature;
}

EVPPKeyOwner P256PrivateKey::sharedHandle() const {
  require(EVP_PKEY_up_ref(key_.get()));
  return EVPPKeyOwner(key_.get());
}

}  // namespace vemora
