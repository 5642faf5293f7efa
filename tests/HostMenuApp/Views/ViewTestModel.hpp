#pragma once

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "HostMenuApp/ViewModels/AppModel.hpp"
#include "HostMenuApp/support/FakeFileViewer.hpp"
#include "HostMenuApp/support/FakeHostController.hpp"
#include "HostMenuApp/support/FakeLoginItems.hpp"
#include "HostMenuApp/support/FakePermissionClients.hpp"
#include "HostMenuApp/support/FakeTelemetry.hpp"
#include "HostMenuApp/support/OffscreenApplication.hpp"
#include "HostMenuApp/support/PermissionStates.hpp"
#include "HostMenuApp/support/ProcessEvents.hpp"
#include "HostMenuApp/support/TestSettings.hpp"

namespace vemora::test {

// The root model the screens show, over a fake host, fake permission clients and
// fake telemetry, on the offscreen platform.
class ViewTestModel {
 public:
  ViewTestModel() {
    auto localNetworkOwner = std::make_unique<FakeLocalNetworkPermissionClient>();
    localNetwork = localNetworkOwner.get();
    model = std::make_unique<AppModel>(settings, accessibility, std::move(localNetworkOwner), loginItems, host,
                                       std::chrono::milliseconds(50), telemetry, fileViewer);
  }
  // The tasks the models started end on the GUI thread's next turns, before the
  // application object goes.
  ~ViewTestModel() {
    model.reset();
    processEventsFor(std::chrono::milliseconds(20));
  }

  void setPermissionStates(PermissionState accessibilityState, PermissionState localNetworkState) {
    test::setPermissionStates(model->permissions(), *settings, *accessibility, *localNetwork, accessibilityState,
                              localNetworkState);
  }

  // The host's calls from `before` on, once the tasks started meanwhile have run.
  std::vector<std::string> hostCallsSince(std::size_t before) {
    processEventsFor(std::chrono::milliseconds(20));
    std::vector<std::string> calls = host->calls();
    return {calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()};
  }

  // The message boxes that are up.
  static std::vector<QMessageBox*> visibleAlerts() {
    std::vector<QMessageBox*> alerts;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) alerts.push_back(box);
    }
    return alerts;
  }

  // The texts of the visible word-wrapped labels under `root` that are shorter
  // than their lines need at the width they were given: cut off on screen.
  static std::vector<std::string> cutOffTexts(const QWidget& root) {
    std::vector<std::string> texts;
    for (QLabel* label : root.findChildren<QLabel*>()) {
      if (!label->wordWrap() || !label->isVisibleTo(&root) || label->text().isEmpty()) continue;
      if (label->height() < label->heightForWidth(label->width())) texts.push_back(label->text().toStdString());
    }
    return texts;
  }

  std::unique_ptr<QApplication> application = makeOffscreenApplication();
  TestSettings storage;
  std::shared_ptr<SettingsStore> settings = storage.open();
  std::shared_ptr<FakeAccessibilityPermissionClient> accessibility =
      std::make_shared<FakeAccessibilityPermissionClient>();
  FakeLocalNetworkPermissionClient* localNetwork = nullptr;
  std::shared_ptr<FakeLoginItems> loginItems = std::make_shared<FakeLoginItems>();
  std::shared_ptr<FakeFileViewer> fileViewer = std::make_shared<FakeFileViewer>();
  std::shared_ptr<FakeHostController> host = std::make_shared<FakeHostController>();
  std::shared_ptr<FakeTelemetry> telemetry = std::make_shared<FakeTelemetry>();
  std::unique_ptr<AppModel> model;
};

}  // namespace vemora::test
