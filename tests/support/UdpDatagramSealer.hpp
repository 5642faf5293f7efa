/*
 * Builds datagrams sealed with AES-256-GCM in the phone's layout for tests; sealUdpDatagram
 * encodes an envelope and passes the bytes to sealUdpPlaintext, which does the sealing.
 */
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>

#include "Base/Bytes.hpp"
#include "MacHostCore/Protocol/MessageCoding.hpp"
#include "MacHostCore/Protocol/VemoraV1.hpp"

namespace vemora::test {

// Seals plaintext as the phone seals a pointer datagram:
// header | prefix | big-endian sequence | tag | ciphertext, with AES-256-GCM over
// the nonce prefix‖sequence and the header byte as additional data.
inline Bytes sealUdpPlaintext(std::span<const std::uint8_t> key, std::span<const std::uint8_t> noncePrefix,
                              std::uint64_t sequence, std::span<const std::uint8_t> plaintext,
                              std::uint8_t header = 0) {
  // The nonce is the prefix followed by the sequence as eight big-endian bytes; for example,
  // sequence 258 adds 00 00 00 00 00 00 01 02.
  Bytes nonce(noncePrefix.begin(), noncePrefix.end());
  for (int shift = 56; shift >= 0; shift -= 8) nonce.push_back(static_cast<std::uint8_t>(sequence >> shift));

  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  Bytes ciphertext(plaintext.size());
  Bytes tag(16);
  int written = 0;
  int finalBytes = 0;
  // Only a 4-byte prefix gives the 12-byte nonce this accepts. The first update, with no output
  // buffer, feeds the header byte in as additional data, so the header is authenticated but not
  // encrypted. Any failing step throws.
  const bool sealed = context && nonce.size() == 12 &&
                      EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
                      EVP_EncryptUpdate(context.get(), nullptr, &written, &header, 1) == 1 &&
                      EVP_EncryptUpdate(context.get(), ciphertext.data(), &written, plaintext.data(),
                                        static_cast<int>(plaintext.size())) == 1 &&
                      EVP_EncryptFinal_ex(context.get(), ciphertext.data() + written, &finalBytes) == 1 &&
                      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, 16, tag.data()) == 1;
  if (!sealed) throw std::runtime_error("sealing the test datagram failed");

  // The whole nonce is sent in the clear after the header, so both the prefix and the sequence
  // travel with each datagram.
  Bytes datagram{header};
  datagram.insert(datagram.end(), nonce.begin(), nonce.end());
  datagram.insert(datagram.end(), tag.begin(), tag.end());
  datagram.insert(datagram.end(), ciphertext.begin(), ciphertext.end());
  return datagram;
}

inline Bytes sealUdpDatagram(std::span<const std::uint8_t> key, std::span<const std::uint8_t> noncePrefix,
                             std::uint64_t sequence, const Vemora_V1_Envelope& envelope, std::uint8_t header = 0) {
  // The envelope's encoded bytes become the plaintext.
  return sealUdpPlaintext(key, noncePrefix, sequence, encodeMessage(envelope), header);
}

}  // namespace vemora::test
