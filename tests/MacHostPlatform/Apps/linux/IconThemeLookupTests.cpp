// The icon theme lookup over a small tree of themes in a temporary folder: four
// base folders standing in for ~/.icons, the user's and the system's data folders
// and /usr/share/pixmaps, with each case's files put in place.
#include "MacHostPlatform/Apps/linux/IconThemeLookup.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <memory>
#include <ostream>

#include "MacHostPlatform/Apps/linux/IconFile.hpp"
#include "support/FifoWatchdog.hpp"
#include "support/TemporaryDirectory.hpp"

namespace vemora {
namespace {

const std::vector<std::string> kBaseFolders = {"home-icons", "data-icons", "system-icons", "pixmaps"};

// Current inherits Parent, which inherits Current back.
constexpr const char* kCurrentIndex =
    "[Icon Theme]\nName=Current\nInherits=Parent\n"
    "Directories=16x16/apps,32x32/apps,64x64/apps,scalable/apps\nScaledDirectories=32x32@2/apps\n\n"
    "[16x16/apps]\nSize=16\nType=Fixed\n\n[32x32/apps]\nSize=32\nType=Fixed\n\n"
    "[32x32@2/apps]\nSize=32\nScale=2\nType=Fixed\n\n[64x64/apps]\nSize=64\nType=Fixed\n\n"
    "[scalable/apps]\nSize=128\nMinSize=100\nMaxSize=512\nType=Scalable\n";
constexpr const char* kParentIndex =
    "[Icon Theme]\nName=Parent\nInherits=Current\nDirectories=48x48/apps\n\n[48x48/apps]\nSize=48\n";
constexpr const char* kHicolorIndex = "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps\n\n[48x48/apps]\nSize=48\n";
// An index of Current in an earlier base folder, which hides the system's.
constexpr const char* kLargeOnlyIndex =
    "[Icon Theme]\nName=Current\nDirectories=64x64/apps\n\n[64x64/apps]\nSize=64\nType=Fixed\n";

enum class IconKind { red, green, blue, yellow, purple, cyanXpm, fifo, folder, oversized, noImage, largeOnlyIndex };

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

void writeImage(const std::filesystem::path& path, IconKind kind, const char* format) {
  QImage image(8, 8, QImage::Format_ARGB32);
  image.fill(colourOf(kind));
  ASSERT_TRUE(image.save(QString::fromStdString(path.string()), format)) << path;
}

struct IconFixtureFile {
  std::string path;  // below the temporary folder
  IconKind kind;
};

struct LookupCase {
  const char* name;
  std::vector<IconFixtureFile> files;
  std::optional<QColor> expected;  // the colour of the icon found
  int size = 32;
  std::string icon = "tool";
  std::string theme = "Current";
};

const std::string kCurrentFolder = "system-icons/Current/";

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
     {{"data-icons/Current/index.theme", IconKind::largeOnlyIndex},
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
    {"a name with a slash", {{"pixmaps/sub/tool.png", IconKind::red}}, std::nullopt, 32, "sub/tool"},
};

void PrintTo(const LookupCase& c, std::ostream* out) { *out << c.name; }

// The base folders in a temporary folder, and the files put there.
class ThemeTree {
 public:
  ThemeTree() {
    for (const auto& [theme, index] : {std::pair{"Current", kCurrentIndex}, std::pair{"Parent", kParentIndex},
                                       std::pair{"hicolor", kHicolorIndex}}) {
      write(std::string("system-icons/") + theme + "/index.theme", index);
    }
  }

  std::vector<std::filesystem::path> baseFolders() const {
    std::vector<std::filesystem::path> folders;
    for (const auto& folder : kBaseFolders) folders.push_back(root_.path() / folder);
    return folders;
  }

  void write(const std::string& relative, const std::string& text) {
    std::filesystem::create_directories((root_.path() / relative).parent_path());
    std::ofstream(root_.path() / relative) << text;
  }

  void put(const IconFixtureFile& file) {
    auto path = root_.path() / file.path;
    std::filesystem::create_directories(path.parent_path());
    switch (file.kind) {
      case IconKind::fifo:
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        watchdogs_.push_back(std::make_unique<test::FifoWatchdog>(path));
        return;
      case IconKind::folder:
        std::filesystem::create_directory(path);
        return;
      case IconKind::noImage:
        write(file.path, "not an image");
        return;
      case IconKind::largeOnlyIndex:
        write(file.path, kLargeOnlyIndex);
        return;
      case IconKind::cyanXpm:
        return writeImage(path, file.kind, "XPM");
      case IconKind::oversized:
        // A good image that its reader would decode, but past the size bound.
        writeImage(path, file.kind, "PNG");
        std::filesystem::resize_file(path, IconFile::maximumBytes + 1);
        return;
      default:
        return writeImage(path, file.kind, "PNG");
    }
  }

  // Whether some FIFO had to be opened from its other end to let a reader go.
  bool fifoWaitedOn() {
    bool waited = false;
    for (auto& watchdog : watchdogs_) waited = watchdog->stop() || waited;
    return waited;
  }

 private:
  test::TemporaryDirectory root_;
  std::vector<std::unique_ptr<test::FifoWatchdog>> watchdogs_;
};

std::optional<QColor> colourFound(const std::optional<QImage>& image) {
  if (!image) return std::nullopt;
  return image->pixelColor(4, 4);
}

class IconThemeLookupCase : public ::testing::TestWithParam<LookupCase> {
 protected:
  void SetUp() override {
    for (const IconFixtureFile& file : GetParam().files) ASSERT_NO_FATAL_FAILURE(tree_.put(file));
  }

  ThemeTree tree_;
};

TEST_P(IconThemeLookupCase, FindsTheIconAsTheThemeRulesSay) {
  const LookupCase& c = GetParam();
  IconThemeLookup lookup(tree_.baseFolders());
  auto image = lookup.find(c.icon, c.theme, c.size);
  EXPECT_FALSE(tree_.fifoWaitedOn()) << "a FIFO was opened and waited on";
  EXPECT_EQ(colourFound(image), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, IconThemeLookupCase, ::testing::ValuesIn(kLookupCases),
                         [](const ::testing::TestParamInfo<LookupCase>& info) {
                           std::string name;
                           for (char character : std::string(info.param.name)) {
                             if (std::isalnum(static_cast<unsigned char>(character))) name += character;
                           }
                           return name;
                         });

// A theme's index is kept once parsed, but only while its file stays the same.
TEST(IconThemeLookup, AThemesIndexChangedOnDiskIsReadAgain) {
  ThemeTree tree;
  tree.put({kCurrentFolder + "32x32/apps/tool.png", IconKind::green});
  tree.put({kCurrentFolder + "64x64/apps/tool.png", IconKind::blue});
  tree.write(kCurrentFolder + "index.theme", kLargeOnlyIndex);
  IconThemeLookup lookup(tree.baseFolders());
  EXPECT_EQ(colourFound(lookup.find("tool", "Current", 32)), QColor(Qt::blue));
  EXPECT_EQ(colourFound(lookup.find("tool", "Current", 32)), QColor(Qt::blue));
  tree.write(kCurrentFolder + "index.theme", kCurrentIndex);
  EXPECT_EQ(colourFound(lookup.find("tool", "Current", 32)), QColor(Qt::green));
}

}  // namespace
}  // namespace vemora
