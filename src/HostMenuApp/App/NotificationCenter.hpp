#pragma once

#include <QObject>
#include <QString>
#include <string_view>

namespace vemora {

// The application's notifications by name, delivered at once on the thread that
// posts them (the GUI thread) to every subscriber of posted().
class NotificationCenter : public QObject {
  Q_OBJECT

 public:
  // Posted at every activation of the application; the root view answers it.
  static constexpr std::string_view vemoraAppBecameActive = "VemoraHostMenuApp.vemoraAppBecameActive";

  // Created on first use.
  static NotificationCenter& defaultCenter();

  void post(std::string_view name) {
    Q_EMIT posted(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
  }

 Q_SIGNALS:
  void posted(const QString& name);
};

}  // namespace vemora
