// A phone that resumes again and again, each time going at once, as it may:
// after the host hello or before saying hello, with or without a TLS
// close_notify. Each connection a phone has ended gives its descriptor back at
// once, so the host holds as many as before, not one more for each place a
// stranger may wait in until its handshake's time is up.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "HeadlessHost/ConnectionFlood.hpp"
#include "HeadlessHost/HeadlessHostProcess.hpp"
#include "HeadlessHost/HostAnnouncement.hpp"
#include "HeadlessHost/ProgramUserHost.hpp"
#include "support/Eventually.hpp"
#include "support/IoThreadPool.hpp"
#include "support/TestPhone.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;

// How a phone goes once it has resumed.
struct WayOfLeaving {
  const char* name;
  // Having said hello and read the host hello; otherwise before its hello.
  bool afterHello;
  // Ending TLS with a close_notify; otherwise just closing its socket.
  bool closeNotify;
};

// 200 visits in all.
constexpr int kPhonesEachWay = 50;
constexpr WayOfLeaving kWaysOfLeaving[] = {
    {"after the host hello, with a close_notify", true, true},
    {"after the host hello, without a close_notify", true, false},
    {"before its hello, with a close_notify", false, true},
    {"before its hello, without a close_notify", false, false},
};

// One visit: connects, resumes with `token` (replaced by the new one the host
// sends), and leaves as `way` says; whether the host resumed the session.
bool resumeAndLeave(test::IoThreadPool& pool, const test::HostAnnouncement& host, Bytes& token,
                    const WayOfLeaving& way) {
  return pool.run([&]() -> asio::awaitable<bool> {
    auto phone = co_await test::TestPhone::connect(host.tcpPort, host.code.spkiSHA256);
    Vemora_V1_SessionResumeResult result = co_await phone->resume(token, host.hostID);
    if (result.success()) {
      token = phone->sessionToken;
      if (way.afterHello) co_await phone->hello();
    }
    if (way.closeNotify) {
      co_await phone->leave();
    } else {
      co_await phone->vanish();
    }
    co_return result.success();
  });
}

TEST(HeadlessHostEndedConnections, EachConnectionAPhoneEndsGivesItsDescriptorBackAtOnce) {
  // Run as the user the product runs as.
  test::ProgramUserHost running(
      {"--tcp-port=0", "--udp-port=0"},
      {"DISPLAY", "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent", "WENDREL_HOST_UI_TEST_PERMISSIONS",
       "WENDREL_HOST_DRY_RUN", "WENDREL_HOST_RECORD_EVENTS", "WENDREL_HOST_DEPLOYMENT_FILE"});
  test::HeadlessHostProcess& host = running.process;
  const std::optional<test::HostAnnouncement> announced = test::waitForAnnouncement(host, 20s);
  ASSERT_TRUE(announced.has_value());
  test::IoThreadPool pool(2);
  Bytes token = test::pairedToken(pool, *announced);
  // A whole visit first, so that whatever the host opens once and keeps is open.
  ASSERT_TRUE(resumeAndLeave(pool, *announced, token, kWaysOfLeaving[1]));
  const std::size_t before = test::openDescriptors(host.pid());
  ASSERT_GT(before, 0u);

  for (const WayOfLeaving& way : kWaysOfLeaving) {
    SCOPED_TRACE(way.name);
    for (int i = 0; i < kPhonesEachWay; ++i) ASSERT_TRUE(resumeAndLeave(pool, *announced, token, way)) << i;
    // At once, but a busy machine may take its time: well within the minute a
    // stranger's handshake may last, which is what kept them.
    std::size_t held = 0;
    EXPECT_TRUE(test::eventually([&] { return (held = test::openDescriptors(host.pid())) <= before; }, 10s))
        << kPhonesEachWay << " phones gone " << way.name << " leave the host " << held << " descriptors, " << before
        << " before them";
  }
}

}  // namespace
}  // namespace vemora
