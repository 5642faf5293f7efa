#include "HostMenuApp/App/OnboardingWindowChrome.hpp"

#include <QEvent>
#include <QMouseEvent>
#include <QWindow>
#include <map>

namespace vemora {

namespace {

// Drags the window it is installed on when a press reaches the window itself, that
// is, lands on its background or on a child that does not take presses.
class BackgroundDrag : public QObject {
 public:
  static constexpr const char* name = "backgroundDrag";

  explicit BackgroundDrag(QWidget& window) : QObject(&window), window_(window) {
    setObjectName(name);
    window.installEventFilter(this);
  }

  static QObject* of(const QWidget& window) { return window.findChild<QObject*>(name, Qt::FindDirectChildrenOnly); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != &window_ || event->type() != QEvent::MouseButtonPress) return false;
    if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton || window_.windowHandle() == nullptr) return false;
    return window_.windowHandle()->startSystemMove();
  }

 private:
  QWidget& window_;
};

// The buttons and the title bar the onboarding screens replace with their own.
constexpr Qt::WindowFlags decorations = Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                                        Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint;

std::map<const QWidget*, OnboardingWindowChrome::Snapshot>& snapshots() {
  static std::map<const QWidget*, OnboardingWindowChrome::Snapshot> table;
  return table;
}

bool reshowing = false;

}  // namespace

OnboardingWindowChrome::Snapshot OnboardingWindowChrome::Snapshot::of(const QWidget& window) {
  return {window.windowFlags(), OnboardingWindowChrome::isMovableByWindowBackground(window)};
}

void OnboardingWindowChrome::apply(QWidget& window) {
  if (!snapshots().contains(&window)) {
    snapshots().emplace(&window, Snapshot::of(window));
    // A record outliving its window would be taken for a later window at the same address.
    QObject::connect(&window, &QObject::destroyed, [key = &window] { snapshots().erase(key); });
  }
  setWindowFlags(window, (window.windowFlags() & ~decorations) | Qt::FramelessWindowHint | Qt::CustomizeWindowHint);
  setMovableByWindowBackground(window, true);
}

void OnboardingWindowChrome::restore(QWidget& window) {
  auto found = snapshots().find(&window);
  if (found == snapshots().end()) return;
  const Snapshot snapshot = found->second;
  snapshots().erase(found);
  setWindowFlags(window, snapshot.windowFlags);
  setMovableByWindowBackground(window, snapshot.isMovableByWindowBackground);
}

bool OnboardingWindowChrome::isMovableByWindowBackground(const QWidget& window) {
  return BackgroundDrag::of(window) != nullptr;
}

bool OnboardingWindowChrome::isReshowing() { return reshowing; }

void OnboardingWindowChrome::setWindowFlags(QWidget& window, Qt::WindowFlags flags) {
  // Qt hides a window whose flags are set, even to the same value.
  if (window.windowFlags() == flags) return;
  const bool visible = window.isVisible();
  window.setWindowFlags(flags);
  if (!visible) return;
  reshowing = true;
  window.show();
  reshowing = false;
}

void OnboardingWindowChrome::setMovableByWindowBackground(QWidget& window, bool movable) {
  QObject* drag = BackgroundDrag::of(window);
  if (movable && drag == nullptr) new BackgroundDrag(window);
  if (!movable) delete drag;
}

}  // namespace vemora
