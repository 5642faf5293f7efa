#pragma once

#include <gio/gio.h>

#include <chrono>
#include <string>

#include "Base/linux/GLibHandles.hpp"

namespace vemora {

// The object, interface and method of one D-Bus call.
struct DbusMethod {
  std::string destination;
  std::string path;
  std::string interface;
  std::string member;
};

// A private connection to one message bus. Every call blocks, so a connection
// belongs to the platform thread that made it; failures throw DbusError with the
// call and the bus's own error.
class DbusConnection {
 public:
  // The bus's own default reply timeout.
  static constexpr std::chrono::milliseconds kDefaultTimeout = std::chrono::seconds(25);

  // `busName` ("the system bus") names the bus in a failure.
  DbusConnection(const std::string& address, const std::string& busName);
  ~DbusConnection();
  DbusConnection(const DbusConnection&) = delete;
  DbusConnection& operator=(const DbusConnection&) = delete;

  // `parameters` is a floating tuple (or null for none) and is consumed.
  VariantOwner call(const DbusMethod& method, GVariant* parameters, const GVariantType* replyType,
                    std::chrono::milliseconds timeout = kDefaultTimeout) const;

  // One property, unwrapped from its variant; a value of another type than
  // `type` is a DbusError.
  VariantOwner property(const std::string& destination, const std::string& path, const std::string& interface,
                        const std::string& name, const GVariantType* type,
                        std::chrono::milliseconds timeout = kDefaultTimeout) const;

  bool nameHasOwner(const std::string& name) const;
  bool isClosed() const;

  GDBusConnection* get() const { return connection_.get(); }

 private:
  DbusConnectionOwner connection_;
};

}  // namespace vemora
