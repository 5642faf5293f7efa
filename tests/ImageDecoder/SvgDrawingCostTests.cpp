/*
 * Checks SvgDrawingCost::of, which reads an SVG's bytes at a drawn side in pixels and either
 * refuses the document or gives back a cost: the elements drawn with every reference followed, a
 * weight for its outlines, and the images it embeds as data. Each test builds documents as strings
 * from one shared 48-unit root and a few builders. costOf hands those strings over as bytes. Each
 * test then walks a case table and checks the cost, or that there is none.
 */
#include "ImageDecoder/SvgDrawingCost.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Base/Bytes.hpp"

namespace vemora {
namespace {

// Every document shares this 48 by 48 root, so one document unit is side / 48 pixels. The xlink
// namespace lets the cases use xlink:href.
const std::string head =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"48\" "
    "height=\"48\">";

// A side of 256 is drawn unless a case gives another, and the string's characters go over byte for
// byte.
std::optional<SvgDrawingCost> costOf(const std::string& svg, int side = 256) {
  return SvgDrawingCost::of(Bytes(svg.begin(), svg.end()), side);
}

// When times is zero or less, the result is empty.
std::string repeated(const std::string& part, int times) {
  std::string whole;
  for (int time = 0; time < times; ++time) whole += part;
  return whole;
}

// `levels` groups, each drawing the one below `fanOut` times, over one line.
std::string copiesOfCopies(int levels, int fanOut) {
  // The level-0 element is a single line, defined once. Each level above refers to the one below
  // it by its id.
  std::string svg = head + "<defs><path id=\"g0\" d=\"M0 0 L48 48\" stroke=\"red\"/>";
  for (int level = 1; level <= levels; ++level) {
    svg += "<g id=\"g" + std::to_string(level) + "\">" +
           repeated("<use xlink:href=\"#g" + std::to_string(level - 1) + "\"/>", fanOut) + "</g>";
  }
  // Only this last <use> draws anything outside the definitions.
  return svg + "</defs><use xlink:href=\"#g" + std::to_string(levels) + "\"/></svg>";
}

// Depth counts the root, the groups and the rectangle, so nested(64) holds 62 groups. A depth
// below 2 gives no groups.
std::string nested(int depth) {
  // The root, the groups, and the rectangle.
  return head + repeated("<g>", depth - 2) + "<rect width=\"1\" height=\"1\"/>" + repeated("</g>", depth - 2) +
         "</svg>";
}

TEST(SvgDrawingCost, CountsTheElementsDrawnWithEveryReferenceFollowed) {
  // Each group is itself and two copies of the one below (a <use> and what it
  // draws): 5, 13 and 29 elements over the line; the definitions hold each once
  // (49 with themselves), the last <use> draws 30 more, and the root is one.
  auto twice = costOf(copiesOfCopies(3, 2));
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->elements, 80u);
  // Twenty thousand copies of a line, in a kilobyte.
  EXPECT_EQ(costOf(copiesOfCopies(4, 10)), std::nullopt);
}

TEST(SvgDrawingCost, WeighsOutlinesByHowFarTheyReachAtTheDrawnSide) {
  const std::string line = "<path d=\"M0 0 L48 48\" stroke=\"red\"/>";
  const struct {
    const char* name;
    std::string svg;
    int side;
    double lines;  // how many times the line's four numbers weigh
  } cases[] = {
      {"as it is", head + line + "</svg>", 256, 1},
      {"drawn a quarter as large", head + line + "</svg>", 64, 1},
      {"moved", head + "<g transform=\"translate(-300, 900)\">" + line + "</g></svg>", 256, 1},
      {"enlarged", head + "<g transform=\"scale(3) rotate(30)\">" + line + "</g></svg>", 256, 3},
      {"defined, then drawn twice as large",
       head + "<defs><g id=\"line\">" + line + "</g></defs><use xlink:href=\"#line\" transform=\"scale(2)\"/></svg>",
       256, 1 + 2},
  };
  for (const auto& c : cases) {
    auto cost = costOf(c.svg, c.side);
    ASSERT_TRUE(cost) << c.name;
    // Pixels a unit of the 48-unit document takes, times the root's two numbers
    // and the line's four, each weighing 48.
    double expected = c.side / 48.0 * (2 * 48 + c.lines * 4 * 48);
    // Worked for the enlarged case at side 256: 256 / 48 × (96 + 3 × 192) = 5.33 × 672 = 3584. At
    // side 64 the unscaled line gives 64 / 48 × 288 = 384. A translation adds nothing and a
    // rotation keeps the line's length, so only scale changes the weight. The tolerance is
    // relative to the expected value.
    EXPECT_NEAR(cost->outline, expected, expected * 1e-9) << c.name;
  }
}

// An image is drawn from the document's own bytes only: from its data: URL, as
// the renderer decodes it (past the last "base64,", other characters skipped).
TEST(SvgDrawingCost, HandsBackTheImagesEmbeddedAsDataAndRefusesAnyOtherReference) {
  // Each case is one 4 by 4 image, with only its reference attributes varying.
  auto image = [](const std::string& attributes) {
    return head + "<image width=\"4\" height=\"4\" " + attributes + "/></svg>";
  };
  const struct {
    const char* name;
    std::string svg;
    // No value here means the whole document must be refused.
    std::optional<std::vector<QByteArray>> embedded;
  } cases[] = {
      {"data", image("xlink:href=\"data:image/png;base64,aGVsbG8=\""), std::vector<QByteArray>{"hello"}},
      {"data without a namespace", image("href=\" data:image/jpeg;base64,aGVs\nbG8= \""),
       std::vector<QByteArray>{"hello"}},
      {"data under its last base64", image("xlink:href=\"data:text/plain;base64,eA==;base64,aGVsbG8=\""),
       std::vector<QByteArray>{"hello"}},
      {"two images",
       head + "<image width=\"4\" height=\"4\" xlink:href=\"data:image/png;base64,YQ==\"/>" +
           "<image width=\"4\" height=\"4\" href=\"data:;base64,Yg==\"/></svg>",
       std::vector<QByteArray>{"a", "b"}},
      {"a file", image("xlink:href=\"/dev/stdin\""), std::nullopt},
      {"a file by its name", image("xlink:href=\"icon.png\""), std::nullopt},
      {"a file URL", image("xlink:href=\"file:///usr/share/icons/hicolor/48x48/apps/x.png\""), std::nullopt},
      {"a web URL", image("href=\"https://127.0.0.1/x.png\""), std::nullopt},
      {"data not in base64", image("xlink:href=\"data:image/png,%89PNG\""), std::nullopt},
      {"data and a file", image("href=\"data:image/png;base64,YQ==\" xlink:href=\"/dev/stdin\""), std::nullopt},
      {"no reference", image(""), std::nullopt},
  };
  // A case with no expected list must refuse the whole document, not merely drop the image.
  // Otherwise the images come back decoded, in document order.
  for (const auto& c : cases) {
    auto cost = costOf(c.svg);
    if (!c.embedded) {
      EXPECT_FALSE(cost) << c.name;
      continue;
    }
    ASSERT_TRUE(cost) << c.name;
    EXPECT_EQ(cost->embeddedImages, *c.embedded) << c.name;
  }
}

TEST(SvgDrawingCost, RefusesWhatTheRendererCannotDrawBoundedOrAtAll) {
  const struct {
    const char* name;
    std::string svg;
  } cases[] = {
      {"a document of its own inside",
       head + "<svg viewBox=\"0 0 0.01 0.01\"><path d=\"M0 0 L48 48\" stroke=\"red\"/></svg></svg>"},
      {"a dash pattern", head + "<path d=\"M0 0 L48 48\" stroke=\"red\" stroke-dasharray=\"0.5\"/></svg>"},
      {"a dash pattern in a style", head + "<path d=\"M0 0 L48 48\" style=\"stroke:red;stroke-dasharray:1 2\"/></svg>"},
      {"a dash pattern in a style sheet",
       head + "<style>path { stroke-dasharray: 1 2 }</style><path d=\"M0 0 L48 48\" stroke=\"red\"/></svg>"},
      {"a curve reaching a million pixels off the image",
       head + "<path d=\"M0 0 C9e5 -9e5 -9e5 9e5 48 48 C9e5 -9e5 -9e5 9e5 48 48\" stroke=\"red\"/></svg>"},
      {"a curve enlarged a thousand times", head + "<g transform=\"scale(1000)\"><path d=\"M0 0" +
                                                repeated(" C48 0 0 48 48 48", 100) + "\" stroke=\"red\"/></g></svg>"},
      {"a transformation the renderer does not read", head + "<g transform=\"warp(2)\"/></svg>"},
      {"elements nested 65 deep", nested(65)},
      {"references in a loop", head + "<g id=\"a\"><use xlink:href=\"#a\"/></g></svg>"},
      {"a style sheet of 17 KiB", head + "<style>" + repeated(".a{fill:red}", 1500) + "</style></svg>"},
      {"no size", "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect width=\"4\" height=\"4\"/></svg>"},
      {"no XML", head + "<rect></svg>"},
      {"over a megabyte", head + "<desc>" + std::string(1024 * 1024, 'a') + "</desc></svg>"},
  };
  // Each of these documents must be refused outright, whether it is too costly to draw,
  // unreadable, or missing its size.
  for (const auto& c : cases) EXPECT_EQ(costOf(c.svg), std::nullopt) << c.name;

  // These are counterparts just inside the limits. Nesting 64 deep is drawn where 65 is refused. A
  // dash pattern of none is drawn. A 19-byte style sheet is read by 900 rectangles, where the 1500
  // rules (18000 bytes) above are refused.
  const std::string drawn[] = {
      nested(64),
      head + "<path d=\"M0 0 L48 48\" style=\"stroke:red;stroke-dasharray:none\"/></svg>",
      head + "<style>.st12{fill:#FF0000}</style>" + repeated("<rect class=\"st12\" width=\"48\" height=\"48\"/>", 900) +
          "</svg>",
  };
  // Only the first 300 characters name a failing document, which keeps the message short for the
  // 900-rectangle case.
  for (const std::string& svg : drawn) EXPECT_TRUE(costOf(svg)) << svg.substr(0, 300);
}

}  // namespace
}  // namespace vemora
