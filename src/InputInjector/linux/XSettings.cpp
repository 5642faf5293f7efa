#include "InputInjector/linux/XSettings.hpp"

#include <cstddef>

namespace vemora {
namespace {

enum SettingType : std::uint8_t { integerSetting = 0, stringSetting = 1, colorSetting = 2 };

constexpr std::size_t padded(std::size_t length) { return (length + 3) & ~std::size_t{3}; }

// Reads the block front to back in the byte order its first byte names.
class Reader {
 public:
  Reader(std::span<const std::uint8_t> block, bool bigEndian) : block_(block), bigEndian_(bigEndian) {}

  bool skip(std::size_t count) {
    if (block_.size() - offset_ < count) return false;
    offset_ += count;
    return true;
  }
  std::optional<std::uint8_t> byte() {
    if (offset_ >= block_.size()) return std::nullopt;
    return block_[offset_++];
  }
  std::optional<std::uint32_t> card(std::size_t size) {
    if (block_.size() - offset_ < size) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
      std::size_t index = bigEndian_ ? i : size - 1 - i;
      value = (value << 8) | block_[offset_ + index];
    }
    offset_ += size;
    return value;
  }
  std::optional<std::string_view> text(std::size_t length) {
    if (block_.size() - offset_ < padded(length)) return std::nullopt;
    std::string_view result(reinterpret_cast<const char*>(block_.data() + offset_), length);
    offset_ += padded(length);
    return result;
  }

 private:
  std::span<const std::uint8_t> block_;
  bool bigEndian_;
  std::size_t offset_ = 0;
};

}  // namespace

std::optional<std::int32_t> xsettingsInteger(std::span<const std::uint8_t> block, std::string_view name) {
  if (block.empty() || block[0] > 1) return std::nullopt;  // byte order: 0 LSB first, 1 MSB first
  Reader reader(block, block[0] == 1);
  if (!reader.skip(4) || !reader.card(4)) return std::nullopt;  // byte order and padding, serial
  auto count = reader.card(4);
  if (!count) return std::nullopt;
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto type = reader.byte();
    auto nameLength = reader.skip(1) ? reader.card(2) : std::nullopt;
    if (!type || !nameLength) return std::nullopt;
    auto settingName = reader.text(*nameLength);
    if (!settingName || !reader.card(4)) return std::nullopt;  // last-change serial
    switch (*type) {
      case integerSetting: {
        auto value = reader.card(4);
        if (!value) return std::nullopt;
        if (*settingName == name) return static_cast<std::int32_t>(*value);
        break;
      }
      case stringSetting: {
        auto length = reader.card(4);
        if (!length || !reader.text(*length)) return std::nullopt;
        break;
      }
      case colorSetting:
        if (!reader.skip(8)) return std::nullopt;
        break;
      default:
        return std::nullopt;  // the size of an unknown type is unknown
    }
    if (*settingName == name) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace vemora
