/*
 * Checks three parts of the device list logic. DeviceListPresentation splits trusted devices into
 * current and expired rows against a fixed clock, and PendingDeviceDeletion derives the name a
 * removal prompt shows. DeviceListModel tracks the selected and shown device ids, the one pending
 * removal and its change signals. The helpers build devices around one fixed instant and flatten
 * rows into id strings, so each case compares plain string vectors. The model tests share a
 * two-device list and a list without "a", so requests can be tried against an id that has left the
 * list.
 */
#include "HostMenuApp/ViewModels/DeviceListModel.hpp"

#include <gtest/gtest.h>

#include "HostMenuApp/ViewModels/DeviceListPresentation.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using SystemClock = std::chrono::system_clock;

// A fixed instant keeps expiry comparisons independent of the real clock; every device date below
// is set relative to it.
const SystemClock::time_point now = SystemClock::time_point(1'700'000'000s);

// Paired a day before now and last seen an hour before; the default expiry an hour after now makes
// the device current unless a case passes an earlier one.
HostTrustedDevice device(std::string id, std::string name, SystemClock::time_point expiresAt = now + 1h) {
  return {std::move(id), std::move(name), "iOS", "1.0", now - 24h, now - 1h, expiresAt};
}

std::vector<std::string> ids(const std::vector<DeviceRowPresentation>& rows) {
  std::vector<std::string> result;
  // The star marks the connected row, so one comparison checks both order and connection; rows "a"
  // and "c" with "c" connected give {"a", "c*"}.
  for (const auto& row : rows) result.push_back(row.id() + (row.isConnected ? "*" : ""));
  return result;
}

TEST(DeviceListPresentationTest, RowsSplitIntoCurrentAndExpiredInListOrderWithOnlyACurrentActiveClientConnected) {
  struct Case {
    const char* name;
    std::vector<HostTrustedDevice> devices;
    std::optional<std::string> activeClientID;
    std::vector<std::string> current;  // a star marks the connected row
    std::vector<std::string> expired;
  };
  // The boundary case shows a device counts as expired when its expiry is at or before now:
  // expiring at now is expired, one nanosecond later is current.
  const std::vector<Case> cases = {
      {"no devices", {}, "a", {}, {}},
      {"mixed, order kept in each group",
       {device("a", "A"), device("b", "B", now - 1s), device("c", "C"), device("d", "D", now - 1h)},
       "c",
       {"a", "c*"},
       {"b", "d"}},
      {"expiring this very moment counts as expired",
       {device("a", "A", now), device("b", "B", now + 1ns)},
       "b",
       {"b*"},
       {"a"}},
      {"the active client's expired pairing is not connected",
       {device("a", "A", now - 1s), device("b", "B")},
       "a",
       {"b"},
       {"a"}},
      {"no active client", {device("a", "A"), device("b", "B")}, std::nullopt, {"a", "b"}, {}},
      {"an active client that is not in the list", {device("a", "A")}, "z", {"a"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto presentation = DeviceListPresentation::make(c.devices, c.activeClientID, now);
    EXPECT_EQ(ids(presentation.currentRows), c.current);
    EXPECT_EQ(ids(presentation.expiredRows), c.expired);
    // Each row's own isExpired flag must agree with the group it was placed in.
    for (const auto& row : presentation.currentRows) EXPECT_FALSE(row.isExpired);
    for (const auto& row : presentation.expiredRows) EXPECT_TRUE(row.isExpired);
  }
}

TEST(PendingDeviceDeletionTest, TheNameIsTrimmedAndABlankNameBecomesThisDevice) {
  // Trimming strips ASCII and Unicode whitespace at both ends, including a no-break space and a
  // line separator, but keeps inner runs such as the double space in "Pixel  8"; a name left empty
  // becomes "this device".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Test Phone", "Test Phone"},
      {"  Test Phone\n", "Test Phone"},
      {"\t Pixel  8 \r\n", "Pixel  8"},
      {"\u00a0Phone\u2028", "Phone"},
      {"", "this device"},
      {" \n\t ", "this device"},
  };
  for (const auto& [name, shown] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(PendingDeviceDeletion::forDevice(device("id", name)), (PendingDeviceDeletion{"id", shown}));
  }
}

class DeviceListModelTest : public ::testing::Test {
 protected:
  DeviceListModel model;
  const std::vector<HostTrustedDevice> devices = {device("a", "Phone A"), device("b", "Phone B")};
  const std::vector<HostTrustedDevice> withoutA = {device("b", "Phone B")};
};

TEST_F(DeviceListModelTest, ThePreferredDeviceIsTheOneShownElseTheOneSelectedWhileInTheList) {
  // With nothing selected or shown there is no preferred device, so both the check and the request
  // fail.
  EXPECT_FALSE(model.canRequestPreferredDeviceDeletion(devices));
  EXPECT_FALSE(model.requestPreferredDeviceDeletion(devices));

  model.setSelectedDeviceID("b");
  model.setPresentedDeviceInfoID("a");
  EXPECT_EQ(model.presentedDeviceInfo(devices), devices[0]);
  // Both ids are set, and the shown "a" wins over the selected "b".
  ASSERT_TRUE(model.requestPreferredDeviceDeletion(devices));
  EXPECT_EQ(model.pendingDeviceDeletion(), (PendingDeviceDeletion{"a", "Phone A"}));

  // A has left the list; its ids stay, matching nothing.
  EXPECT_FALSE(model.presentedDeviceInfo(withoutA).has_value());
  // "a" is gone from this list, so the request falls back to the selected "b", while the stale
  // shown id is kept unchanged.
  ASSERT_TRUE(model.requestPreferredDeviceDeletion(withoutA));
  EXPECT_EQ(model.pendingDeviceDeletion(), (PendingDeviceDeletion{"b", "Phone B"}));
  EXPECT_EQ(model.presentedDeviceInfoID(), "a");

  // Now the selected id is unknown too, so every kind of request fails.
  model.setSelectedDeviceID("gone");
  EXPECT_FALSE(model.canRequestPreferredDeviceDeletion(withoutA));
  EXPECT_FALSE(model.requestPresentedDeviceDeletion(withoutA));
  EXPECT_FALSE(model.requestDeviceDeletion("gone", withoutA));
  EXPECT_EQ(model.pendingDeviceDeletion(), (PendingDeviceDeletion{"b", "Phone B"}))
      << "a failed request changes nothing";
}

TEST_F(DeviceListModelTest, ConfirmingHandsThePendingRemovalOverOnceAndClosesOnlyThatDevicesDetails) {
  // Runs once with the removed device's details shown and once with another device's, to show only
  // the matching details close.
  for (const std::string shown : {"a", "b"}) {
    SCOPED_TRACE("details of " + shown);
    model.setSelectedDeviceID("a");
    model.setPresentedDeviceInfoID(shown);
    ASSERT_TRUE(model.requestDeviceDeletion("a", devices));
    EXPECT_EQ(model.takePendingDeviceDeletionForConfirmation(), (PendingDeviceDeletion{"a", "Phone A"}));
    // The pending removal is handed out once; a second take finds nothing.
    EXPECT_EQ(model.takePendingDeviceDeletionForConfirmation(), std::nullopt);
    EXPECT_EQ(model.presentedDeviceInfoID(), shown == "a" ? std::nullopt : std::optional<std::string>("b"));
    EXPECT_EQ(model.selectedDeviceID(), "a");
  }
}

TEST_F(DeviceListModelTest, EveryChangeIsAnnouncedBeforeAndAfter) {
  std::vector<std::string> announcements;
  // Each handler records whether a removal is pending when it fires, so the sequence proves the
  // will-signal comes before the state change and the did-signal after it.
  QObject::connect(&model, &DeviceListModel::objectWillChange,
                   [&] { announcements.push_back(model.pendingDeviceDeletion() ? "will:pending" : "will:none"); });
  QObject::connect(&model, &DeviceListModel::objectDidChange,
                   [&] { announcements.push_back(model.pendingDeviceDeletion() ? "did:pending" : "did:none"); });
  ASSERT_TRUE(model.requestDeviceDeletion("a", devices));
  EXPECT_EQ(announcements, (std::vector<std::string>{"will:none", "did:pending"}));
}

}  // namespace
}  // namespace vemora
