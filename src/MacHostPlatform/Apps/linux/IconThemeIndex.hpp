#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vemora {

// One folder of an icon theme and the sizes its icons serve, as the theme's index
// declares them. Sizes are in pixels at the folder's scale.
struct IconThemeDirectory {
  enum class Type { fixed, scalable, threshold };

  std::string path;  // below the theme's folder
  std::int64_t size = 0;
  std::int64_t scale = 1;
  Type type = Type::threshold;
  std::int64_t minSize = 0;    // Scalable folders only; otherwise `size`
  std::int64_t maxSize = 0;    // Scalable folders only; otherwise `size`
  std::int64_t threshold = 2;  // Threshold folders only

  // Whether an icon drawn `iconSize` pixels wide at `iconScale` is served here as
  // it is.
  bool matchesSize(std::int64_t iconSize, std::int64_t iconScale) const;
  // How far, in device pixels, this folder's icons are from that size; 0 when
  // they fit, never less.
  std::int64_t sizeDistance(std::int64_t iconSize, std::int64_t iconScale) const;

  bool operator==(const IconThemeDirectory&) const = default;
};

// An icon theme's index.theme: the themes it inherits from and the folders its
// icons are in, read as leniently as desktops read it. A folder without a usable
// size is left out, as is a path that would leave the theme's folder (absolute,
// or holding a ".." part), and a folder listed again.
class IconThemeIndex {
 public:
  // Index files list a few hundred folders in some tens of kilobytes; a larger
  // file is not read, and distinct folders beyond the limit are not searched,
  // since every folder costs a few file-system lookups for each icon.
  static constexpr std::size_t maximumFileBytes = 1024 * 1024;
  static constexpr std::size_t maximumDirectories = 2048;

  // Nothing when the bytes are no key file or have no [Icon Theme] group.
  static std::optional<IconThemeIndex> parse(std::span<const std::uint8_t> bytes);

  const std::vector<std::string>& inherits() const { return inherits_; }
  const std::vector<IconThemeDirectory>& directories() const { return directories_; }

 private:
  std::vector<std::string> inherits_;
  std::vector<IconThemeDirectory> directories_;
};

}  // namespace vemora
