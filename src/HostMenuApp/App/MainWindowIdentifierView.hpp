#pragma once

#include <QWidget>

namespace vemora {

// Placed, unseen, in the main window's content: tags the window it is in with
// the main window's identifier, and gives it the onboarding look while the
// onboarding screens are shown and its own look otherwise. It does so at every
// update and whenever it enters a window, so a window made anew is tagged as soon
// as the content is in it.
class MainWindowIdentifierHostingView : public QWidget {
 public:
  explicit MainWindowIdentifierHostingView(QWidget* parent = nullptr);

  bool showsOnboarding() const { return showsOnboarding_; }
  void setShowsOnboarding(bool showsOnboarding);

 protected:
  bool event(QEvent* event) override;

 private:
  // Nothing while the view is in no window.
  void updateWindow();

  bool showsOnboarding_ = false;
};

}  // namespace vemora
