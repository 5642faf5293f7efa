#pragma once

#include <string>

namespace vemora::test {

// A certificate authority made at test time, and the server identities it
// issues, all as PEM text. Nothing is read from or written to the system's
// trust store: clients trust the authority by its PEM alone.
class TestCertificateAuthority {
 public:
  struct Identity {
    std::string certificatePEM;
    std::string privateKeyPEM;
  };

  TestCertificateAuthority();

  const std::string& certificatePEM() const { return certificatePEM_; }
  // A server certificate for the DNS name `hostName`, signed by this authority.
  Identity issue(const std::string& hostName) const;

 private:
  std::string certificatePEM_;
  std::string privateKeyPEM_;
};

}  // namespace vemora::test
