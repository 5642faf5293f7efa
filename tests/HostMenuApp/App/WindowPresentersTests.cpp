/*
 * Tests the window helpers of the host menu app on an offscreen Qt application made fresh for each
 * test. It covers how the main window is found by the identifier view it hosts, how presenting
 * restores an existing main window or opens one, how the onboarding chrome is applied and undone
 * for each window separately, and how the settings action is found in a menu bar and triggered.
 * Several helpers defer their work, so those checks first pump the event loop with the
 * ProcessEvents helpers and only then assert.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>
#include <memory>

#include "HostMenuApp/App/MainWindowIdentifierView.hpp"
#include "HostMenuApp/App/MainWindowPresenter.hpp"
#include "HostMenuApp/App/OnboardingWindowChrome.hpp"
#include "HostMenuApp/App/PreferencesPresenter.hpp"
#include "HostMenuApp/support/OffscreenApplication.hpp"
#include "HostMenuApp/support/ProcessEvents.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;

class WindowPresentersTest : public ::testing::Test {
 protected:
  // Fields are destroyed after the test body's locals, so the application outlives every widget a
  // test creates.
  std::unique_ptr<QApplication> application = test::makeOffscreenApplication();
};

// A window whose content tags it as the main window.
std::unique_ptr<QWidget> taggedWindow(bool showsOnboarding = false) {
  auto window = std::make_unique<QWidget>();
  auto* identifier = new MainWindowIdentifierHostingView(window.get());
  // Passing true gives the window the onboarding look at once, with no event processing, as the
  // onboarding-look test checks.
  identifier->setShowsOnboarding(showsOnboarding);
  return window;
}

TEST_F(WindowPresentersTest, TheMainWindowIsFoundByTheTagItsContentGivesIt) {
  QWidget untagged;
  untagged.setObjectName("VemoraHost.settings");
  // An object name alone does not make a window the main one: even as the only visible window it
  // yields null.
  untagged.show();
  EXPECT_EQ(MainWindowPresenter::mainWindow(), nullptr) << "the only window, but not the main one";

  // Tagged once the content enters the window.
  QWidget later;
  // Created without a parent and attached afterwards, so the tag must be picked up when the
  // content enters the window, not only when it is constructed.
  auto* content = new MainWindowIdentifierHostingView;
  content->setParent(&later);
  EXPECT_EQ(MainWindowPresenter::mainWindow(), &later);
}

TEST_F(WindowPresentersTest, PresentingRestoresAMinimizedMainWindowOrOpensOneAndBringsItForward) {
  auto window = taggedWindow();
  // First case: a main window exists but is minimized, so present must not call the opener and
  // must restore and show the window.
  window->showMinimized();
  int opened = 0;
  MainWindowPresenter::present([&] { ++opened; });
  EXPECT_EQ(opened, 0);
  EXPECT_FALSE(window->isMinimized());
  EXPECT_TRUE(window->isVisible());

  // Second case: with no main window left, present calls the opener, and the new window becomes
  // visible only after the event loop runs, which the check waits for up to 2 s.
  window.reset();
  std::unique_ptr<QWidget> openedWindow;
  MainWindowPresenter::present([&] { openedWindow = taggedWindow(); });
  ASSERT_TRUE(openedWindow);
  EXPECT_FALSE(openedWindow->isVisible()) << "brought forward once the opening has been handled";
  ASSERT_TRUE(test::processEventsUntil([&] { return openedWindow->isVisible(); }, 2s));
}

TEST_F(WindowPresentersTest, TheOnboardingLookIsUndoneToTheLookBeforeTheFirstApplyPerWindow) {
  QWidget first;
  QWidget second;
  // A close button hidden before onboarding stays hidden after it.
  second.setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint);
  const Qt::WindowFlags firstLook = first.windowFlags();
  const Qt::WindowFlags secondLook = second.windowFlags();
  first.show();

  OnboardingWindowChrome::apply(first);
  // Applying twice to the same window must still remember the look from before the first apply,
  // which the restore below is compared against.
  OnboardingWindowChrome::apply(first);
  // The second window was never shown, and apply must not show it.
  OnboardingWindowChrome::apply(second);
  EXPECT_TRUE(first.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_FALSE(first.windowFlags().testFlag(Qt::WindowCloseButtonHint));
  EXPECT_TRUE(OnboardingWindowChrome::isMovableByWindowBackground(first));
  EXPECT_TRUE(first.isVisible()) << "shown again after its flags changed";
  EXPECT_FALSE(second.isVisible()) << "a hidden window stays hidden";

  OnboardingWindowChrome::restore(first);
  EXPECT_EQ(first.windowFlags(), firstLook);
  EXPECT_FALSE(OnboardingWindowChrome::isMovableByWindowBackground(first));
  EXPECT_TRUE(first.isVisible());
  EXPECT_TRUE(second.windowFlags().testFlag(Qt::FramelessWindowHint)) << "each window keeps its own record";

  // A second restore, or a restore without apply, changes nothing.
  first.setWindowFlags(first.windowFlags() | Qt::WindowStaysOnTopHint);
  const Qt::WindowFlags changedLater = first.windowFlags();
  OnboardingWindowChrome::restore(first);
  EXPECT_EQ(first.windowFlags(), changedLater);

  // The second window's record survived the first window's restore and is used only now.
  OnboardingWindowChrome::restore(second);
  EXPECT_EQ(second.windowFlags(), secondLook);
  EXPECT_FALSE(second.windowFlags().testFlag(Qt::WindowCloseButtonHint));
}

TEST_F(WindowPresentersTest, TheMainWindowTakesTheOnboardingLookWhileOnboardingIsShown) {
  auto window = taggedWindow(true);
  auto* identifier = window->findChild<MainWindowIdentifierHostingView*>();
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
  identifier->setShowsOnboarding(false);
  // Back to a window with the desktop's usual title bar and buttons.
  QWidget usual;
  usual.setWindowFlags(Qt::Window);
  EXPECT_EQ(window->windowFlags(), usual.windowFlags());
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowCloseButtonHint));
}

TEST_F(WindowPresentersTest, TheSettingsItemIsFoundByItsShortcutOrTitleDepthFirst) {
  struct Item {
    QString title;
    QKeySequence shortcut;
  };
  struct Case {
    const char* name;
    std::vector<Item> items;
    std::vector<Item> submenuItems;
    QString expected;
  };
  // Matching checks each item of a menu before it descends into a submenu; an item with the
  // Ctrl+Comma shortcut matches whatever its title, and titles match regardless of letter case.
  const std::vector<Case> cases = {
      {"by the comma shortcut, whatever its title",
       {{"About", {}}, {"Options", QKeySequence(Qt::CTRL | Qt::Key_Comma)}},
       {},
       "Options"},
      {"by a title in any letter case", {{"About", {}}, {"&SETTINGS", {}}}, {}, "&SETTINGS"},
      {"by a title beginning with preferences", {{"Preferences…", {}}}, {}, "Preferences…"},
      {"in a submenu when nothing earlier matches", {{"About", {}}}, {{"Settings…", {}}}, "Settings…"},
      {"none", {{"About", {}}, {"Quit", QKeySequence(Qt::CTRL | Qt::Key_Q)}}, {{"Help", {}}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QMenuBar bar;
    QMenu* menu = bar.addMenu("App");
    // A default-constructed QKeySequence leaves the item without a shortcut, so only its title can
    // match.
    for (const Item& item : c.items) menu->addAction(item.title)->setShortcut(item.shortcut);
    if (!c.submenuItems.empty()) {
      QMenu* submenu = menu->addMenu("More");
      for (const Item& item : c.submenuItems) submenu->addAction(item.title)->setShortcut(item.shortcut);
    }
    QAction* found = PreferencesPresenter::settingsMenuItem(&bar);
    // A null result maps to an empty string, which is what the "none" case expects.
    EXPECT_EQ(found ? found->text() : QString(), c.expected);
  }
}

// Answers the settings action as an application object would.
class SettingsResponder : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  int preferences = 0;
  // Q_INVOKABLE makes the method callable through Qt's meta-object system; the counter shows how
  // often the settings request reached this object.
  Q_INVOKABLE void showPreferencesWindow() { ++preferences; }
};

TEST_F(WindowPresentersTest, PresentingSettingsAsksTheFocusChainFirstThenTheMainWindowsMenu) {
  auto window = std::make_unique<QMainWindow>();
  // Onboarding off, so this QMainWindow is the tagged main window whose menu bar the presenter
  // falls back to.
  auto* identifier = new MainWindowIdentifierHostingView(window.get());
  identifier->setShowsOnboarding(false);
  int menuItem = 0;
  window->menuBar()->addMenu("App")->addAction("Settings…", [&] { ++menuItem; });

  // The request is deferred: the menu item has not fired until events have been processed.
  PreferencesPresenter::present();
  EXPECT_EQ(menuItem, 0) << "after the event being handled";
  test::processEventsFor(20ms);
  EXPECT_EQ(menuItem, 1);

  // Parented to the application object; once it exists the request goes to it, and the menu item's
  // count stays at one.
  SettingsResponder responder(application.get());
  PreferencesPresenter::present();
  test::processEventsFor(20ms);
  EXPECT_EQ(responder.preferences, 1);
  EXPECT_EQ(menuItem, 1);
}

}  // namespace
}  // namespace vemora

#include "WindowPresentersTests.moc"
