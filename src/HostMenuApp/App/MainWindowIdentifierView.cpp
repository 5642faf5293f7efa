/*
 * Tags the top-level window holding this zero-sized, click-through view with the main window's
 * identifier, and switches it between the onboarding chrome and its own look. This is redone on
 * each setShowsOnboarding call and each parent change.
 */
#include "HostMenuApp/App/MainWindowIdentifierView.hpp"

#include <QEvent>

#include "HostMenuApp/App/MainWindowPresenter.hpp"
#include "HostMenuApp/App/OnboardingWindowChrome.hpp"

namespace vemora {

MainWindowIdentifierHostingView::MainWindowIdentifierHostingView(QWidget* parent) : QWidget(parent) {
  setFixedSize(0, 0);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MainWindowIdentifierHostingView::setShowsOnboarding(bool showsOnboarding) {
  showsOnboarding_ = showsOnboarding;
  updateWindow();
}

bool MainWindowIdentifierHostingView::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  if (event->type() == QEvent::ParentChange) updateWindow();
  return handled;
}

void MainWindowIdentifierHostingView::updateWindow() {
  QWidget* window = this->window();
  // With no parent the view is its own top-level window, so there is nothing to tag.
  if (window == this) return;
  const auto identifier = MainWindowPresenter::windowIdentifier;
  window->setObjectName(QString::fromUtf8(identifier.data(), static_cast<qsizetype>(identifier.size())));
  if (showsOnboarding_) {
    OnboardingWindowChrome::apply(*window);
  } else {
    OnboardingWindowChrome::restore(*window);
  }
}

}  // namespace vemora
