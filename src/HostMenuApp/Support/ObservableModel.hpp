#pragma once

#include <QObject>
#include <utility>

namespace vemora {

// A model whose published values announce every assignment, as the settings store
// does: objectWillChange() before the new value holds, objectDidChange() after it.
// Views redraw on the second; the root model forwards both from each of its parts.
// Used on the GUI thread only.
class ObservableModel : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

 Q_SIGNALS:
  void objectWillChange();
  void objectDidChange();

 protected:
  // An equal value is announced too: observers learn of every assignment.
  template <class T, class Value>
  void publish(T& field, Value&& value) {
    Q_EMIT objectWillChange();
    field = std::forward<Value>(value);
    Q_EMIT objectDidChange();
  }
};

}  // namespace vemora
