#include "InputInjector/linux/XSettings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vemora {
namespace {

using Block = std::vector<std::uint8_t>;

// Writes a settings block as a settings manager would, in either byte order.
class BlockWriter {
 public:
  explicit BlockWriter(bool bigEndian) : bigEndian_(bigEndian) {
    block_ = {static_cast<std::uint8_t>(bigEndian ? 1 : 0), 0, 0, 0};
    card(4, 7);  // serial
    card(4, 0);  // count, filled in by done()
  }
  BlockWriter& integer(const std::string& name, std::int32_t value) {
    header(0, name);
    card(4, static_cast<std::uint32_t>(value));
    return *this;
  }
  BlockWriter& text(const std::string& name, const std::string& value) {
    header(1, name);
    card(4, static_cast<std::uint32_t>(value.size()));
    padded(value);
    return *this;
  }
  BlockWriter& color(const std::string& name) {
    header(2, name);
    block_.insert(block_.end(), 8, 0xAB);
    return *this;
  }
  Block done() const {
    Block result = block_;
    for (std::size_t i = 0; i < 4; ++i) {
      result[8 + (bigEndian_ ? 3 - i : i)] = static_cast<std::uint8_t>(count_ >> (8 * i));
    }
    return result;
  }

 private:
  void header(std::uint8_t type, const std::string& name) {
    ++count_;
    block_.push_back(type);
    block_.push_back(0);
    card(2, static_cast<std::uint32_t>(name.size()));
    padded(name);
    card(4, 1);  // last-change serial
  }
  void card(std::size_t size, std::uint32_t value) {
    for (std::size_t i = 0; i < size; ++i) {
      std::size_t shift = 8 * (bigEndian_ ? size - 1 - i : i);
      block_.push_back(static_cast<std::uint8_t>(value >> shift));
    }
  }
  void padded(const std::string& text) {
    block_.insert(block_.end(), text.begin(), text.end());
    while (block_.size() % 4 != 0) block_.push_back(0);
  }

  bool bigEndian_;
  Block block_;
  std::uint32_t count_ = 0;
};

Block typical(bool bigEndian) {
  return BlockWriter(bigEndian)
      .text("Net/ThemeName", "Adwaita")
      .color("Gtk/Color")
      .integer("Net/DoubleClickTime", 400)
      .integer("Net/CursorBlinkTime", -1)
      .done();
}

TEST(XSettings, FindsAnIntegerInEitherByteOrder) {
  EXPECT_EQ(xsettingsInteger(typical(false), "Net/DoubleClickTime"), 400);
  EXPECT_EQ(xsettingsInteger(typical(true), "Net/DoubleClickTime"), 400);
  EXPECT_EQ(xsettingsInteger(typical(true), "Net/CursorBlinkTime"), -1);
}

// The block comes from another process: whatever its shape, the answer is a value or none.
TEST(XSettings, ReadsAMalformedBlockAsFarAsItIsWellFormed) {
  Block block = typical(false);
  Block cutAfter = block;
  cutAfter.resize(block.size() - 6);  // inside the last setting
  Block cutBefore = block;
  cutBefore.resize(20);
  Block badOrder = block;
  badOrder[0] = 'l';
  Block unknownType = BlockWriter(false).integer("Net/DoubleClickTime", 400).done();
  unknownType[12] = 9;
  Block hugeCount = BlockWriter(false).integer("Other", 1).done();
  hugeCount[8] = hugeCount[9] = hugeCount[10] = hugeCount[11] = 0xFF;
  Block hugeName = BlockWriter(false).integer("Net/DoubleClickTime", 400).done();
  hugeName[14] = hugeName[15] = 0xFF;

  struct Case {
    std::string name;
    Block block;
    std::optional<std::int32_t> value;
  };
  const std::vector<Case> cases = {
      {"cut off after the setting", cutAfter, 400},
      {"cut off before the setting", cutBefore, std::nullopt},
      {"an unknown byte order", badOrder, std::nullopt},
      {"an unknown type", unknownType, std::nullopt},
      {"more settings counted than present", hugeCount, std::nullopt},
      {"a name longer than the block", hugeName, std::nullopt},
      {"the name holding text", BlockWriter(true).text("Net/DoubleClickTime", "400").done(), std::nullopt},
      {"no such setting", BlockWriter(false).integer("Net/DndDragThreshold", 8).done(), std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(xsettingsInteger(c.block, "Net/DoubleClickTime"), c.value) << c.name;
  }
}

}  // namespace
}  // namespace vemora
