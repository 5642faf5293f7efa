// The icon theme lookup over a small tree of themes in a temporary folder: four
// base folders standing in for ~/.icons, the user's and the system's data folders
// and /usr/share/pixmaps, with each case's files put in place.
#include "MacHostPlatform/Apps/linux/IconThemeLookup.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <ostream>
#include <set>

#include "MacHostPlatform/Apps/linux/IconFile.hpp"
#include "MacHostPlatform/support/ImageFixtures.hpp"
#include "support/FifoWatchdog.hpp"
#include "support/TemporaryDirectory.hpp"

namespace vemora {
namespace {

// The lookup receives these folders in this order through ThemeTree::baseFolders, so home-icons is
// searched first and pixmaps last; the cases where an index in home-icons or data-icons hides the
// one in system-icons depend on that order.
const std::vector<std::string> kBaseFolders = {"home-icons", "data-icons", "system-icons", "pixmaps"};

// Current inherits Parent, which inherits Current back.
constexpr const char* kCurrentIndex =
    "[Icon Theme]\nName=Current\nInherits=Parent\n"
    "Directories=16x16/apps,32x32/apps,64x64/apps,scalable/apps\nScaledDirectories=32x32@2/apps\n\n"
    "[16x16/apps]\nSize=16\nType=Fixed\n\n[32x32/apps]\nSize=32\nType=Fixed\n\n"
    "[32x32@2/apps]\nSize=32\nScale=2\nType=Fixed\n\n[64x64/apps]\nSize=64\nType=Fixed\n\n"
    "[scalable/apps]\nSize=128\nMinSize=100\nMaxSize=512\nType=Scalable\n";
// Parent has one 48-pixel folder with no Type. Its Inherits points back to Current, which closes
// the loop walked by the case for themes that inherit in a loop.
constexpr const char* kParentIndex =
    "[Icon Theme]\nName=Parent\nInherits=Current\nDirectories=48x48/apps\n\n[48x48/apps]\nSize=48\n";
// ThemeTree writes this index under the folder name hicolor. Several cases expect that folder to
// be searched after the theme and the themes it inherits.
constexpr const char* kHicolorIndex = "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps\n\n[48x48/apps]\nSize=48\n";
// Indexes of Current for an earlier base folder, which hide the system's.
constexpr const char* kLargeOnlyIndex =
    "[Icon Theme]\nName=Current\nDirectories=64x64/apps\n\n[64x64/apps]\nSize=64\nType=Fixed\n";
// None of these fifteen inherited themes has a folder anywhere. The case that uses this index
// still expects the green icon in hicolor, however many of the fifteen the lookup tries first.
constexpr const char* kMissingParentsIndex =
    "[Icon Theme]\nName=Current\nInherits=Gone1,Gone2,Gone3,Gone4,Gone5,Gone6,Gone7,Gone8,Gone9,Gone10,Gone11,Gone12,"
    "Gone13,Gone14,Gone15\nDirectories=64x64/apps\n\n[64x64/apps]\nSize=64\nType=Fixed\n";
// The 16-pixel folder's Threshold of -100 must not make it win. At size 48 the 64-pixel folder is
// 16 away and the 16-pixel one is 32 away, so blue is expected.
constexpr const char* kNegativeThresholdIndex =
    "[Icon Theme]\nName=Current\nDirectories=16x16/apps,64x64/apps\n\n"
    "[16x16/apps]\nSize=16\nThreshold=-100\n\n[64x64/apps]\nSize=64\nType=Fixed\n";

// ThemeTree::put turns each kind into a file. The colour kinds become 8x8 PNGs, cyanXpm becomes an
// XPM, and index writes the case's content. A link kind becomes a directory symlink to its
// content, and fifo, folder, oversized and noImage become entries the lookup must pass over.
enum class IconKind { red, green, blue, yellow, purple, cyanXpm, fifo, folder, oversized, noImage, index, link };

// The tests tell which file was found by the colour of a pixel, so each kind that can be a real
// image gets its own colour. Oversized is a red PNG before it is padded, and every other kind,
// cyanXpm included, falls to cyan.
QColor colourOf(IconKind kind) {
  switch (kind) {
    case IconKind::red:
    case IconKind::oversized:
      return Qt::red;
    case IconKind::green:
      return Qt::green;
    case IconKind::blue:
      return Qt::blue;
    case IconKind::yellow:
      return Qt::yellow;
    case IconKind::purple:
      return Qt::magenta;
    default:
      return Qt::cyan;
  }
}

// On a failed save, ASSERT_TRUE leaves only this function. Callers see the failure through
// ASSERT_NO_FATAL_FAILURE around put in SetUp.
void writeImage(const std::filesystem::path& path, IconKind kind, const char* format) {
  QImage image(8, 8, QImage::Format_ARGB32);
  image.fill(colourOf(kind));
  ASSERT_TRUE(image.save(QString::fromStdString(path.string()), format)) << path;
}

// One entry that a case puts below the temporary folder. Only the index and link kinds read
// content.
struct IconFixtureFile {
  std::string path;  // below the temporary folder
  IconKind kind;
  std::string content = "";  // an index's text, a link's target
};

// With the defaults, a case looks up "tool" at 32 pixels in the Current theme. An empty expected
// means the lookup must find nothing.
struct LookupCase {
  const char* name;
  std::vector<IconFixtureFile> files;
  std::optional<QColor> expected;  // the colour of the icon found
  int size = 32;
  std::string icon = "tool";
  std::string theme = "Current";
};

// This is the third base folder, where ThemeTree writes Current's full index. An index placed
// under home-icons or data-icons hides it.
const std::string kCurrentFolder = "system-icons/Current/";

// Some worked sizes. At 20 the 16-pixel folder (4 away) beats the 64 one (44 away), and at 56 the
// 64 one (8 away) beats the 16 one (40 away). At 256 only the scalable folder, whose range is 100
// to 512, covers the size. In the link case scalable/apps is a link to 16x16/apps, so the red file
// there is reached under the scalable name at 256. The four-failures case expects nothing, even
// though its scalable file is a good image.
const LookupCase kLookupCases[] = {
    {"the folder serving the size",
     {{kCurrentFolder + "16x16/apps/tool.png", IconKind::red},
      {kCurrentFolder + "32x32/apps/tool.png", IconKind::green},
      {kCurrentFolder + "64x64/apps/tool.png", IconKind::blue}},
     QColor(Qt::green)},
    {"the nearest folder below",
     {{kCurrentFolder + "16x16/apps/tool.png", IconKind::red},
      {kCurrentFolder + "64x64/apps/tool.png", IconKind::blue}},
     QColor(Qt::red),
     20},
    {"the nearest folder above",
     {{kCurrentFolder + "16x16/apps/tool.png", IconKind::red},
      {kCurrentFolder + "64x64/apps/tool.png", IconKind::blue}},
     QColor(Qt::blue),
     56},
    {"a scalable folder serves its range",
     {{kCurrentFolder + "64x64/apps/tool.png", IconKind::blue},
      {kCurrentFolder + "scalable/apps/tool.png", IconKind::yellow}},
     QColor(Qt::yellow),
     256},
    {"a folder for dense screens serves twice its size",
     {{kCurrentFolder + "16x16/apps/tool.png", IconKind::red},
      {kCurrentFolder + "32x32@2/apps/tool.png", IconKind::purple}},
     QColor(Qt::red)},
    {"the theme's folders in another base folder",
     {{"data-icons/Current/32x32/apps/tool.png", IconKind::green},
      {kCurrentFolder + "64x64/apps/tool.png", IconKind::blue}},
     QColor(Qt::green)},
    {"the theme's index is the first base folder's",
     {{"data-icons/Current/index.theme", IconKind::index, kLargeOnlyIndex},
      {kCurrentFolder + "32x32/apps/tool.png", IconKind::green},
      {kCurrentFolder + "64x64/apps/tool.png", IconKind::blue}},
     QColor(Qt::blue)},
    {"an index that is a FIFO is passed over",
     {{"home-icons/Current/index.theme", IconKind::fifo}, {kCurrentFolder + "32x32/apps/tool.png", IconKind::green}},
     QColor(Qt::green)},
    {"png before xpm",
     {{kCurrentFolder + "32x32/apps/tool.xpm", IconKind::cyanXpm},
      {kCurrentFolder + "32x32/apps/tool.png", IconKind::green}},
     QColor(Qt::green)},
    {"xpm without png", {{kCurrentFolder + "32x32/apps/tool.xpm", IconKind::cyanXpm}}, QColor(Qt::cyan)},
    {"the inherited theme", {{"system-icons/Parent/48x48/apps/tool.png", IconKind::blue}}, QColor(Qt::blue)},
    {"then hicolor", {{"system-icons/hicolor/48x48/apps/tool.png", IconKind::green}}, QColor(Qt::green)},
    {"an unknown theme leaves hicolor",
     {{"system-icons/hicolor/48x48/apps/tool.png", IconKind::green}},
     QColor(Qt::green),
     32,
     "tool",
     "Missing"},
    {"themes inheriting in a loop are searched once, then the base folders",
     {{"pixmaps/tool.png", IconKind::red}},
     QColor(Qt::red)},
    {"a FIFO is passed over",
     {{kCurrentFolder + "32x32/apps/tool.png", IconKind::fifo},
      {kCurrentFolder + "64x64/apps/tool.png", IconKind::blue}},
     QColor(Qt::blue)},
    {"a folder is passed over",
     {{kCurrentFolder + "32x32/apps/tool.png", IconKind::folder},
      {kCurrentFolder + "64x64/apps/tool.png", IconKind::blue}},
     QColor(Qt::blue)},
    {"a file too large is passed over",
     {{kCurrentFolder + "32x32/apps/tool.png", IconKind::oversized},
      {kCurrentFolder + "64x64/apps/tool.png", IconKind::blue}},
     QColor(Qt::blue)},
    {"a file that is no image is passed over",
     {{kCurrentFolder + "32x32/apps/tool.png", IconKind::noImage},
      {kCurrentFolder + "64x64/apps/tool.png", IconKind::blue}},
     QColor(Qt::blue)},
    {"a later theme's icon where the theme's own is a FIFO",
     {{kCurrentFolder + "32x32/apps/tool.png", IconKind::fifo},
      {"system-icons/hicolor/48x48/apps/tool.png", IconKind::green}},
     QColor(Qt::green)},
    {"only a FIFO", {{"data-icons/hicolor/48x48/apps/tool.png", IconKind::fifo}}, std::nullopt},
    {"hicolor after as many inherited themes as are searched, none of them there",
     {{"home-icons/Current/index.theme", IconKind::index, kMissingParentsIndex},
      {"system-icons/hicolor/48x48/apps/tool.png", IconKind::green}},
     QColor(Qt::green)},
    {"a negative threshold brings a folder no nearer",
     {{"home-icons/Current/index.theme", IconKind::index, kNegativeThresholdIndex},
      {kCurrentFolder + "16x16/apps/tool.png", IconKind::red},
      {kCurrentFolder + "64x64/apps/tool.png", IconKind::blue}},
     QColor(Qt::blue),
     48},
    {"a folder listed under two names ranks as the better",
     {{kCurrentFolder + "scalable/apps", IconKind::link, "../16x16/apps"},
      {kCurrentFolder + "16x16/apps/tool.png", IconKind::red},
      {kCurrentFolder + "64x64/apps/tool.png", IconKind::blue}},
     QColor(Qt::red),
     256},
    {"the lookup gives up after four files that are no image",
     {{kCurrentFolder + "32x32/apps/tool.png", IconKind::noImage},
      {kCurrentFolder + "16x16/apps/tool.png", IconKind::noImage},
      {kCurrentFolder + "64x64/apps/tool.png", IconKind::noImage},
      {kCurrentFolder + "32x32@2/apps/tool.png", IconKind::noImage},
      {kCurrentFolder + "scalable/apps/tool.png", IconKind::yellow}},
     std::nullopt},
    {"a name with a slash", {{"pixmaps/sub/tool.png", IconKind::red}}, std::nullopt, 32, "sub/tool"},
};

// GoogleTest prints a parameter with this, so a failing case shows its description instead of raw
// bytes.
void PrintTo(const LookupCase& c, std::ostream* out) { *out << c.name; }

// The base folders in a temporary folder, and the files put there.
class ThemeTree {
 public:
  // Every tree starts with the three system indexes. The other base folders exist only once a case
  // puts something under them, so the lookup also meets base folders that are absent.
  ThemeTree() {
    for (const auto& [theme, index] : {std::pair{"Current", kCurrentIndex}, std::pair{"Parent", kParentIndex},
                                       std::pair{"hicolor", kHicolorIndex}}) {
      write(std::string("system-icons/") + theme + "/index.theme", index);
    }
  }

  // The paths follow kBaseFolders order and are returned whether or not each folder exists yet.
  std::vector<std::filesystem::path> baseFolders() const {
    std::vector<std::filesystem::path> folders;
    for (const auto& folder : kBaseFolders) folders.push_back(root_.path() / folder);
    return folders;
  }

  // Only builds the path; nothing is created on disk.
  std::filesystem::path at(const std::string& relative) const { return root_.path() / relative; }

  // Creates the parent folders first. The ofstream truncates, so a second write replaces the
  // file's text rather than adding to it.
  void write(const std::string& relative, const std::string& text) {
    std::filesystem::create_directories((root_.path() / relative).parent_path());
    std::ofstream(root_.path() / relative) << text;
  }

  void put(const IconFixtureFile& file) {
    auto path = root_.path() / file.path;
    std::filesystem::create_directories(path.parent_path());
    switch (file.kind) {
      case IconKind::fifo:
        // Each FIFO gets a watchdog. A lookup that opens the FIFO for reading is then let go
        // instead of hanging the test, and fifoWaitedOn reports that it happened.
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        watchdogs_.push_back(std::make_unique<test::FifoWatchdog>(path));
        return;
      case IconKind::folder:
        // This makes a folder where the icon file is expected, for example a folder named
        // tool.png.
        std::filesystem::create_directory(path);
        return;
      case IconKind::noImage:
        write(file.path, "not an image");
        return;
      case IconKind::index:
        write(file.path, file.content);
        return;
      case IconKind::link:
        // The target is relative to the link's own folder. For example, "../16x16/apps" placed at
        // Current/scalable/apps resolves to Current/16x16/apps.
        std::filesystem::create_directory_symlink(file.content, path);
        return;
      case IconKind::cyanXpm:
        return writeImage(path, file.kind, "XPM");
      case IconKind::oversized:
        // A good image that its reader would decode, but past the size bound.
        writeImage(path, file.kind, "PNG");
        // The zero bytes added past the PNG's end leave an image its reader would decode. Only the
        // byte bound can reject it.
        std::filesystem::resize_file(path, IconFile::maximumBytes + 1);
        return;
      default:
        return writeImage(path, file.kind, "PNG");
    }
  }

  // Whether some FIFO had to be opened from its other end to let a reader go.
  bool fifoWaitedOn() {
    bool waited = false;
    // stop() is called before the ||, so every watchdog is stopped even after one has reported a
    // wait.
    for (auto& watchdog : watchdogs_) waited = watchdog->stop() || waited;
    return waited;
  }

 private:
  test::TemporaryDirectory root_;
  std::vector<std::unique_ptr<test::FifoWatchdog>> watchdogs_;
};

// Reads the centre pixel of the 8x8 image that writeImage filled with one colour. With no image,
// the result is nullopt.
std::optional<QColor> colourFound(const std::optional<QImage>& image) {
  if (!image) return std::nullopt;
  return image->pixelColor(4, 4);
}

// A case's test name: the letters and digits of its description.
template <class Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  // GoogleTest accepts only letters, digits and underscores in parameter names, so the rest is
  // dropped. For example, "png before xpm" becomes "pngbeforexpm", and the case descriptions must
  // stay distinct after this.
  std::string name;
  for (char character : std::string(info.param.name)) {
    // The cast to unsigned char keeps isalnum defined for bytes above 127.
    if (std::isalnum(static_cast<unsigned char>(character))) name += character;
  }
  return name;
}

class IconThemeLookupCase : public ::testing::TestWithParam<LookupCase> {
 protected:
  // ASSERT_NO_FATAL_FAILURE stops the case when any file could not be put in place. Without it,
  // the lookup would run over a tree that is only partly built.
  void SetUp() override {
    for (const IconFixtureFile& file : GetParam().files) ASSERT_NO_FATAL_FAILURE(tree_.put(file));
  }

  ThemeTree tree_;
};

TEST_P(IconThemeLookupCase, FindsTheIconAsTheThemeRulesSay) {
  const LookupCase& c = GetParam();
  IconThemeLookup lookup(tree_.baseFolders());
  auto image = lookup.find(c.icon, c.theme, c.size);
  // The watchdogs are stopped only after find has returned, so any open that blocked during the
  // lookup is counted.
  EXPECT_FALSE(tree_.fifoWaitedOn()) << "a FIFO was opened and waited on";
  EXPECT_EQ(colourFound(image), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, IconThemeLookupCase, ::testing::ValuesIn(kLookupCases), caseName<LookupCase>);

// A theme's index is kept once parsed, but only while its file stays the same.
TEST(IconThemeLookup, AThemesIndexChangedOnDiskIsReadAgain) {
  ThemeTree tree;
  tree.put({kCurrentFolder + "32x32/apps/tool.png", IconKind::green});
  tree.put({kCurrentFolder + "64x64/apps/tool.png", IconKind::blue});
  // Overwrites the constructor's full index, leaving Current with only its 64-pixel folder, so
  // size 32 is served blue.
  tree.write(kCurrentFolder + "index.theme", kLargeOnlyIndex);
  IconThemeLookup lookup(tree.baseFolders());
  EXPECT_EQ(colourFound(lookup.find("tool", "Current", 32)), QColor(Qt::blue));
  // The second lookup runs on the index already parsed, with the file unchanged.
  EXPECT_EQ(colourFound(lookup.find("tool", "Current", 32)), QColor(Qt::blue));
  // The new text has a different length from the old one. The file's size changes as well as its
  // content, and the next lookup must read it again and find the 32-pixel green icon.
  tree.write(kCurrentFolder + "index.theme", kCurrentIndex);
  EXPECT_EQ(colourFound(lookup.find("tool", "Current", 32)), QColor(Qt::green));
}

// Each reading is `step` later than the one before, as if every step of a
// lookup took that long; with no step, time stands still however busy the
// machine is.
class SteppingClock final : public MonotonicClock {
 public:
  // The step is kept as a count of nanoseconds.
  explicit SteppingClock(std::chrono::nanoseconds step) : step_(static_cast<std::uint64_t>(step.count())) {}
  // Returns the new value, so the readings are step, 2×step, and so on. With a zero step every
  // reading is 0. The counter is atomic and mutable so this const method can advance it from any
  // thread.
  std::uint64_t nowNanoseconds() const override { return now_ += step_; }

 private:
  const std::uint64_t step_;
  mutable std::atomic<std::uint64_t> now_{0};
};

// An index listing `listed` (repeats kept), each folder serving 48 pixels.
std::string indexListing(const std::vector<std::string>& listed) {
  // Every name is followed by a comma, the last one included.
  std::string text = "[Icon Theme]\nName=Hostile\nDirectories=";
  for (const std::string& folder : listed) text += folder + ",";
  text += "\n";
  // The std::set writes one section per distinct name. For example, "apps" listed 64 times gets a
  // single [apps] section with Size=48.
  for (const std::string& folder : std::set(listed.begin(), listed.end())) text += "[" + folder + "]\nSize=48\n";
  return text;
}

// Gives exactly maximumDirectories names, from prefix0 up to prefix followed by
// maximumDirectories−1.
std::vector<std::string> numbered(const std::string& prefix) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < IconThemeIndex::maximumDirectories; ++i) names.push_back(prefix + std::to_string(i));
  return names;
}

const std::string kHostileFolder = "system-icons/Hostile/";

// Themes that cost a lookup dearly unless it bounds its work: as many folder
// names as an index may list, all holding an image whose decoding fails late.
// Hicolor holds a good icon, found when the hostile theme is searched soon.
struct HostileTheme {
  // Build puts the theme's files in the tree. Expected is the colour the lookup must return.
  const char* name;
  void (*build)(ThemeTree&);
  std::optional<QColor> expected;
};

// In the first two themes every listed name comes down to one real folder, and the green hicolor
// icon is expected. The third theme has that many distinct folders and expects no image.
const HostileTheme kHostileThemes[] = {
    {"one folder listed as often as an index may",
     [](ThemeTree& tree) {
       tree.write(kHostileFolder + "index.theme",
                  indexListing(std::vector<std::string>(IconThemeIndex::maximumDirectories, "apps")));
       // The single folder that every listed "apps" entry names.
       std::filesystem::create_directories(tree.at(kHostileFolder + "apps"));
       test::writeUndecodablePng(tree.at(kHostileFolder + "apps/tool.png"), 2048);
     },
     QColor(Qt::green)},
    {"one folder under as many names, each through a chain of 39 links",
     [](ThemeTree& tree) {
       auto names = numbered("name");
       tree.write(kHostileFolder + "index.theme", indexListing(names));
       std::filesystem::create_directories(tree.at(kHostileFolder + "apps"));
       test::writeUndecodablePng(tree.at(kHostileFolder + "apps/tool.png"), 2048);
       // link0 leads to apps, each further link to the one before; a name to link37.
       std::filesystem::create_directory_symlink("apps", tree.at(kHostileFolder + "link0"));
       for (int i = 1; i < 38; ++i) {
         std::filesystem::create_directory_symlink("link" + std::to_string(i - 1),
                                                   tree.at(kHostileFolder + "link" + std::to_string(i)));
       }
       for (const std::string& name : names) {
         // Every listed name ends in the same chain, so all of them resolve to the one apps
         // folder.
         std::filesystem::create_directory_symlink("link37", tree.at(kHostileFolder + name));
       }
     },
     QColor(Qt::green)},
    {"as many folders, each holding the image",
     [](ThemeTree& tree) {
       auto folders = numbered("folder");
       tree.write(kHostileFolder + "index.theme", indexListing(folders));
       // The file sits at the theme's top, which the index does not list. It is reached only
       // through the hard links below.
       test::writeUndecodablePng(tree.at(kHostileFolder + "broken.png"), 2048);
       for (const std::string& folder : folders) {
         std::filesystem::create_directory(tree.at(kHostileFolder + folder));
         // Hard links give every folder's tool.png the same device and inode, so they are one file
         // under many names.
         std::filesystem::create_hard_link(tree.at(kHostileFolder + "broken.png"),
                                           tree.at(kHostileFolder + folder + "/tool.png"));
       }
     },
     std::nullopt},
};

// Lets a failing hostile case print its description.
void PrintTo(const HostileTheme& theme, std::ostream* out) { *out << theme.name; }

class IconThemeLookupHostileTheme : public ::testing::TestWithParam<HostileTheme> {};

TEST_P(IconThemeLookupHostileTheme, EndsWithinSeconds) {
  ThemeTree tree;
  // The good icon is put in hicolor before the hostile theme is built, so it is already there when
  // the lookup falls back to hicolor.
  tree.put({"system-icons/hicolor/48x48/apps/tool.png", IconKind::green});
  ASSERT_NO_FATAL_FAILURE(GetParam().build(tree));
  IconThemeLookup lookup(tree.baseFolders());
  // The lookup is given no clock here. The bound is measured on the real steady clock.
  auto started = std::chrono::steady_clock::now();
  auto image = lookup.find("tool", "Hostile", 48);
  auto took = std::chrono::steady_clock::now() - started;
  // The duration is printed even when the test passes, so slow runs show up in the log.
  std::printf("The lookup took %lld ms.\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(colourFound(image), GetParam().expected);
}

// A lookup that takes longer than it may ends finding nothing, even where the
// icon is: in the last of as many folders as an index may list.
TEST(IconThemeLookup, ALookupThatRunsOutOfTimeFindsNothing) {
  ThemeTree tree;
  auto folders = numbered("folder");
  tree.write(kHostileFolder + "index.theme", indexListing(folders));
  // Every listed folder exists and is empty, except the last one after the next line.
  for (const std::string& folder : folders) std::filesystem::create_directory(tree.at(kHostileFolder + folder));
  tree.put({kHostileFolder + folders.back() + "/tool.png", IconKind::green});
  // With a zero step the lookup's clock never moves, so it reaches the last folder and finds
  // green.
  IconThemeLookup timeless(tree.baseFolders(), std::make_shared<SteppingClock>(std::chrono::milliseconds(0)));
  EXPECT_EQ(colourFound(timeless.find("tool", "Hostile", 48)), QColor(Qt::green));
  // Each clock reading is 1 ms later than the one before. The readings taken on the way through
  // the listed folders must use up the lookup's time before it reaches the icon.
  IconThemeLookup slow(tree.baseFolders(), std::make_shared<SteppingClock>(std::chrono::milliseconds(1)));
  EXPECT_EQ(colourFound(slow.find("tool", "Hostile", 48)), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Cases, IconThemeLookupHostileTheme, ::testing::ValuesIn(kHostileThemes),
                         caseName<HostileTheme>);

}  // namespace
}  // namespace vemora
