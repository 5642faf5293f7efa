/*
 * Checks default behaviour of platform service interfaces: the forced form of
 * AppCatalogService::list falls back to the plain list with the same icons flag,
 * StaticHostLockStateService reports one fixed state on every stream, and description writes host
 * values as text. Coroutines run to completion through IoThreadPool::run.
 */
#include <gtest/gtest.h>

#include "MacHostCore/PlatformInterfaces/AppCatalogService.hpp"
#include "MacHostCore/PlatformInterfaces/HostValueText.hpp"
#include "MacHostCore/PlatformInterfaces/StaticHostLockStateService.hpp"
#include "support/IoThreadPool.hpp"

namespace vemora {
namespace {

// A catalog without a cache: it provides only the plain list.
class PlainCatalog : public AppCatalogService {
 public:
  // Returns one app and adds icon bytes only when icons are asked for, so the test can see which
  // flag reached it.
  asio::awaitable<std::vector<HostAppInfo>> list(bool includeIcons) override {
    std::vector<HostAppInfo> apps{{"org.example.Editor", "Editor", true, true, std::nullopt, 0}};
    if (includeIcons) apps[0].iconPNG = Bytes{0x89, 0x50};
    co_return apps;
  }
  // The remaining overrides do nothing; the tests here never call them.
  asio::awaitable<HostAppInfo> icon(std::string, std::uint32_t) override { co_return HostAppInfo{}; }
  asio::awaitable<void> launch(std::string) override { co_return; }
  asio::awaitable<void> activate(std::string) override { co_return; }
  asio::awaitable<void> close(std::string, bool) override { co_return; }
};

TEST(AppCatalogService, TheDefaultForcedListIsThePlainListWithTheSameIconsFlag) {
  test::IoThreadPool pool;
  std::shared_ptr<AppCatalogService> catalog = std::make_shared<PlainCatalog>();
  // The two-argument call is the inherited default, since PlainCatalog overrides only the
  // one-argument list.
  auto forced =
      pool.run([&]() -> asio::awaitable<std::vector<HostAppInfo>> { co_return co_await catalog->list(false, true); });
  auto plain =
      pool.run([&]() -> asio::awaitable<std::vector<HostAppInfo>> { co_return co_await catalog->list(false); });
  EXPECT_EQ(forced, plain);
  ASSERT_EQ(forced.size(), 1u);
  EXPECT_EQ(forced[0].iconPNG, std::nullopt);
  // With icons asked for and force off, the icon bytes come through.
  auto withIcons =
      pool.run([&]() -> asio::awaitable<std::vector<HostAppInfo>> { co_return co_await catalog->list(true, false); });
  ASSERT_EQ(withIcons.size(), 1u);
  EXPECT_EQ(withIcons[0].iconPNG, (Bytes{0x89, 0x50}));
}

TEST(StaticHostLockStateService, AnswersItsStateAndEveryStreamDeliversItOnceThenEnds) {
  test::IoThreadPool pool;
  StaticHostLockStateService service(HostLockState::locked);
  EXPECT_EQ(service.currentState(), HostLockState::locked);
  // Two streams are taken before either is read; each yields locked once and then ends with an
  // empty result.
  auto first = service.stateUpdates();
  auto second = service.stateUpdates();
  auto drain = [](AsyncStream<HostLockState>& stream) {
    return [&stream]() -> asio::awaitable<std::vector<HostLockState>> {
      std::vector<HostLockState> states;
      while (auto state = co_await stream.next()) states.push_back(*state);
      co_return states;
    };
  };
  // Draining the second stream first shows that the streams do not share one delivery.
  EXPECT_EQ(pool.run(drain(second)), std::vector<HostLockState>{HostLockState::locked});
  EXPECT_EQ(pool.run(drain(first)), std::vector<HostLockState>{HostLockState::locked});
}

TEST(HostValueText, ValuesAreWrittenByCaseName) {
  // Enum cases print as their names, without the trailing underscore of double_.
  EXPECT_EQ(description(HostButtonAction::double_), "double");
  EXPECT_EQ(description(HostMouseButton::forward), "forward");
  EXPECT_EQ(description(HostKeyAction::repeated), "repeated");
  // Modifiers print as their raw number: shift with meta is 9, and 16, a bit with no name, prints
  // as it is.
  EXPECT_EQ(description(HostKeyModifiers::shift | HostKeyModifiers::meta), "9");
  EXPECT_EQ(description(HostKeyModifiers(16)), "16");
  // Media actions print as calls with their argument, or as the bare name when they take none.
  EXPECT_EQ(description(HostMediaAction::setVolume(40)), "setVolume(40)");
  EXPECT_EQ(description(HostMediaAction::previousTrack()), "previousTrack");
  EXPECT_EQ(description(HostSystemAction::showDesktop), "showDesktop");
  EXPECT_EQ(description(HostBrowserAction::focusOmnibox), "focusOmnibox");
  EXPECT_EQ(description(HostLockState::unspecified), "unspecified");
}

}  // namespace
}  // namespace vemora
