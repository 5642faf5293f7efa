#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Base/Bytes.hpp"

namespace vemora {

// One DNS-SD service advertisement. Implementations are thread-safe.
class MdnsServicePublishing {
 public:
  virtual ~MdnsServicePublishing() = default;
  // An encoded TXT record (length-prefixed "key=value" strings); none removes it.
  // Returns whether the record was accepted.
  virtual bool setTXTRecord(std::optional<Bytes> record) = 0;
  virtual void publish() = 0;
  virtual void stop() = 0;
};

using MdnsServiceFactory = std::function<std::shared_ptr<MdnsServicePublishing>(std::string domain, std::string type,
                                                                                std::string name, std::int32_t port)>;

// The machine's own publisher (the Avahi daemon on Linux), chosen where the
// desktop backend is built, so that the runtime needs only this interface.
MdnsServiceFactory systemMdnsServiceFactory();

}  // namespace vemora
