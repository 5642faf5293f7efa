/*
 * Builds the settings window around one preferences view and keeps the window title equal to the
 * text of the tab that view currently shows, refreshing it on every app model change. It emits
 * contentShown only for shows the program itself requested.
 */
#include "HostMenuApp/App/SettingsScene.hpp"

#include <QAction>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

#include "HostMenuApp/ViewModels/AppModel.hpp"
#include "HostMenuApp/Views/PreferencesView.hpp"

namespace vemora {

SettingsScene::SettingsScene(AppModel& appModel, QAction& quit, QWidget* parent)
    : QWidget(parent, Qt::Window), appModel_(appModel) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  preferences_ = new PreferencesView(appModel_);
  layout->addWidget(preferences_);
  addAction(&quit);
  connect(&appModel_, &AppModel::objectDidChange, this, [this] { redraw(); });
  redraw();
}

void SettingsScene::redraw() {
  const QTabWidget& tabs = preferences_->tabs();
  const QString title = tabs.tabText(tabs.currentIndex());
  if (windowTitle() != title) setWindowTitle(title);
}

void SettingsScene::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system rather than from a show() call, so they do
  // not count as the content being shown.
  if (event->spontaneous()) return;
  Q_EMIT contentShown();
}

}  // namespace vemora
