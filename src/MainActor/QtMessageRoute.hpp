#pragma once

#include <QtGlobal>

namespace vemora {

// While it lives, Qt's own messages (and any the code sends through Qt's logging)
// become the host's diagnostic lines: category qt, the severity their type
// implies, standard error, and the text exactly as Qt's default handler would
// print it (the message pattern applied). Its end puts back the handler it
// replaced. One per process, made by the application before its Qt application
// object, so that what Qt says while starting is routed too.
class QtMessageRoute {
 public:
  QtMessageRoute();
  ~QtMessageRoute();
  QtMessageRoute(const QtMessageRoute&) = delete;
  QtMessageRoute& operator=(const QtMessageRoute&) = delete;

 private:
  QtMessageHandler replaced_;
};

}  // namespace vemora
