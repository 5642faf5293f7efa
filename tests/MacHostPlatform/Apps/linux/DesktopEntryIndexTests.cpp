#include "MacHostPlatform/Apps/linux/DesktopEntryIndex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>

#include "MacHostPlatform/Apps/AppCatalogFakes.hpp"
#include "MacHostPlatform/Apps/linux/DesktopFavouritesPreferences.hpp"

// Copies of entries cannot be seen from outside, but every copy of an entry's
// texts takes memory from the heap: this executable counts heap allocations
// while a test asks it to.
namespace {
std::atomic<bool> countingAllocations{false};
std::atomic<std::size_t> allocations{0};

void* allocate(std::size_t size) {
  if (countingAllocations.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace vemora {
namespace {

// Texts long enough that each copy of one takes memory of its own.
DesktopEntry installedEntry(int number) {
  char id[64];
  std::snprintf(id, sizeof id, "org.example.application-number-%04d.desktop", number);
  return DesktopEntry{.id = id,
                      .path = std::string("/usr/share/applications/") + id,
                      .name = "Application number " + std::to_string(number) + " with a longer name",
                      .startupWMClass = std::string("org.example.ApplicationNumber") + std::to_string(number),
                      .icon = std::string("org.example.application-number-icon-") + std::to_string(number),
                      .noDisplay = false};
}

std::optional<DesktopEntry> copied(const DesktopEntry* entry) {
  return entry != nullptr ? std::optional(*entry) : std::nullopt;
}

TEST(DesktopEntryIndex, LooksEntriesUpByIdAndFileTheFirstClaimWinning) {
  auto first = installedEntry(1);
  auto sameId = installedEntry(1);
  sameId.path = "/home/ada/.local/share/applications/org.example.application-number-0001.desktop";
  sameId.name = "Shadowed";
  auto samePath = installedEntry(2);
  samePath.path = first.path;
  DesktopEntryIndex index(nullptr, [&] {
    return std::vector<DesktopEntry>{first, sameId, samePath, installedEntry(3)};
  });
  auto withId = [&](const std::string& id) {
    return index.look([&](const DesktopEntryIndex::Reading& installed) { return copied(installed.withId(id)); });
  };
  auto atPath = [&](const std::string& path) {
    return index.look([&](const DesktopEntryIndex::Reading& installed) { return copied(installed.atPath(path)); });
  };

  EXPECT_EQ(withId(first.id), first);
  EXPECT_EQ(atPath(first.path), first);
  EXPECT_EQ(atPath(sameId.path), sameId);
  EXPECT_EQ(withId(samePath.id), samePath);
  EXPECT_EQ(withId(installedEntry(3).id), installedEntry(3));
  EXPECT_EQ(withId("org.example.Missing.desktop"), std::nullopt);
  EXPECT_EQ(atPath(installedEntry(3).id), std::nullopt) << "an id is no file";
}

// A reading is kept until it is invalidated (as GIO's announcement of changed
// entries does): only then does a look read again, and only a look, on the
// thread that does the GIO work, ever reads.
TEST(DesktopEntryIndex, KeepsAReadingUntilItIsInvalidated) {
  int reads = 0;
  DesktopEntryIndex index(nullptr, [&] {
    ++reads;
    return std::vector<DesktopEntry>{installedEntry(reads)};
  });
  auto currentId = [](const DesktopEntryIndex::Reading& installed) { return installed.entries().front().id; };
  auto readingNumber = [](const DesktopEntryIndex::Reading& installed) { return installed.number(); };

  EXPECT_EQ(index.lookIfCurrent(currentId), std::nullopt) << "nothing read yet, and nothing read here";
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(index.look(currentId), installedEntry(1).id);
  EXPECT_EQ(index.look(currentId), installedEntry(1).id);
  EXPECT_EQ(index.lookIfCurrent(currentId), installedEntry(1).id);
  EXPECT_EQ(reads, 1) << "one reading serves until it is invalidated";
  std::uint64_t firstReading = index.look(readingNumber);

  index.invalidate();
  EXPECT_EQ(index.lookIfCurrent(currentId), std::nullopt) << "a stale reading answers nobody";
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(index.look(currentId), installedEntry(2).id) << "the next look reads again";
  EXPECT_EQ(index.lookIfCurrent(currentId), installedEntry(2).id);
  EXPECT_NE(index.look(readingNumber), firstReading);
  EXPECT_EQ(reads, 2);
}

// Thousands of favourites against hundreds of entries were listed in half a
// minute: every lookup copied every entry.
TEST(DesktopEntryIndex, EachFavouriteCostsOneLookupNotACopyOfEveryEntry) {
  constexpr int kEntries = 1000;
  std::vector<DesktopEntry> installed;
  for (int number = 0; number < kEntries; ++number) installed.push_back(installedEntry(number));
  auto index = std::make_shared<DesktopEntryIndex>(nullptr, [installed] { return installed; });

  test::TemporaryDirectory config;
  std::filesystem::create_directories(config.path() / "Vemora");
  {
    std::ofstream list(config.path() / "Vemora" / "favorite-apps");
    for (const auto& entry : installed) list << entry.id << "\n";
    list << "org.example.NotInstalled.desktop\n";
  }
  const char* previous = std::getenv("XDG_CONFIG_HOME");
  std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
  ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  DesktopFavouritesPreferences favourites(std::make_shared<PlatformThread>(ThreadName("favourites-test")), index,
                                          std::make_shared<GLibSignalInbox>(), "org.vemora.test.absent");

  allocations = 0;
  countingAllocations = true;
  auto tiles = test::runAwaitable(favourites.copyAppValue("persistent-apps"));
  countingAllocations = false;
  saved ? ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");

  ASSERT_TRUE(tiles);
  ASSERT_EQ(tiles->size(), static_cast<std::size_t>(kEntries));
  EXPECT_EQ((*tiles)[7]["tile-data"]["bundle-identifier"], installed[7].id);
  // A tile and its lookup take a few dozen allocations; a copy of every entry
  // per favourite took over five thousand.
  EXPECT_LT(allocations.load(), static_cast<std::size_t>(kEntries) * 200);
}

}  // namespace
}  // namespace vemora
