#pragma once

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vemora {

// What drawing an SVG document at a size costs Qt's renderer, estimated from
// the document before the renderer reads it: a first filter of the image
// decoder, which refuses at once what is known to cost. It is no bound: the
// renderer has no bound of its own and cannot be stopped once it draws, so the
// host ends the decoder process at the use's deadline whatever this estimate
// said. The renderer's cost grows with:
// - the elements drawn: a document may draw one group many times over by
//   reference (<use>), each copy of a group of copies again, so that a few
//   kilobytes draw millions of elements;
// - the length of the outlines it flattens into lines, however little of them
//   falls on the image: a curve reaching a million pixels off the image costs a
//   quarter of a second to stroke, a dashed stroke as much for every dash.
//
// `elements` counts the elements drawn with every reference followed, and each
// character of text (a glyph). `outline` estimates the outlines' length: every
// number of an element's geometry (a coordinate, a size, a character) weighs as
// far as the element's largest number reaches once scaled to the drawn size by
// the document's view box and the transformations above it, references
// included. Translations move outlines without lengthening them and are left
// out.
//
// An <image> is drawn only when every reference it has (href, in any
// namespace) embeds its image as base64 in a data: URL; its bytes, as the
// renderer takes them from the URL, are handed back in `embeddedImages`, for
// the decoder to check by its own rules before the renderer decodes them. One
// that names a file or any other URL, or has no reference, refuses the document:
// the renderer would read the file, and the pixels would depend on what a file
// outside holds.
//
// The document is refused (nothing) when it is no well-formed XML, has no size,
// holds such an <image> or a style sheet instruction (<?xml-stylesheet?>,
// whose file the renderer would read: the pixels would depend on what a file
// outside holds), an <svg> of its own (whose view box would scale
// what it draws) or a dash pattern, nests deeper than `maximumDepth`
// (references followed: the renderer recurses through them), forms a loop of
// references, has a transformation the renderer would not read, holds more
// than `maximumStyleBytes` of style sheets (each rule is matched against each
// element), or passes `maximumBytes`, `maximumElements` or `maximumOutline`.
// What it does not see passes: a stroke width or a font size that elements
// inherit from a group above them weighs for the group alone, not for each of
// its elements, so a document within these limits may still draw for minutes
// (500 characters under a group's font size of 1,000 and stroke width of
// 10,000). Ordinary icons draw in milliseconds.
struct SvgDrawingCost {
  static constexpr std::size_t maximumBytes = 1024 * 1024;
  static constexpr std::uint64_t maximumElements = 5'000;
  static constexpr double maximumOutline = 3e7;
  static constexpr std::size_t maximumDepth = 64;
  static constexpr std::size_t maximumStyleBytes = 16 * 1024;

  std::uint64_t elements = 0;
  double outline = 0;
  std::vector<QByteArray> embeddedImages;

  // The cost of drawing `svg` with its larger side `drawnSide` pixels long.
  static std::optional<SvgDrawingCost> of(std::span<const std::uint8_t> svg, int drawnSide);
};

}  // namespace vemora
