#pragma once

// Image files as other programs may supply them (an icon, a player's cover),
// built in the test: ordinary ones through Qt, and ones that cost far more to
// decode than their size suggests, written byte by byte.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include "Base/Bytes.hpp"

namespace vemora::test {

inline Bytes encodedImage(const QImage& image, const char* format, bool progressive = false) {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  writer.setProgressiveScanWrite(progressive);
  if (!writer.write(image)) throw std::runtime_error("Qt could not write the test image");
  return Bytes(data.begin(), data.end());
}

inline QImage filledImage(int width, int height, QColor colour) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(colour);
  return image;
}

inline void appendBigEndian(Bytes& bytes, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

inline void appendLittleEndian(Bytes& bytes, std::uint32_t value, int size) {
  for (int byte = 0; byte < size; ++byte) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * byte)));
}

// One PNG chunk: length, type, data and the CRC of type and data.
inline Bytes pngChunk(const std::string& type, const Bytes& data) {
  Bytes typed(type.begin(), type.end());
  typed.insert(typed.end(), data.begin(), data.end());
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::uint8_t byte : typed) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
  }
  Bytes chunk;
  appendBigEndian(chunk, static_cast<std::uint32_t>(data.size()));
  chunk.insert(chunk.end(), typed.begin(), typed.end());
  appendBigEndian(chunk, crc ^ 0xFFFFFFFF);
  return chunk;
}

// The zlib stream of `data`, as PNG's compressed chunks hold it.
inline Bytes zlibCompressed(const QByteArray& data) {
  QByteArray compressed = qCompress(data, 9);
  return Bytes(compressed.begin() + 4, compressed.end());  // less Qt's length prefix
}

// A PNG that announces `width` x `height` pixels and holds none of them.
inline Bytes pngHeaderOnly(std::uint32_t width, std::uint32_t height, std::uint8_t colourType) {
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes header;
  appendBigEndian(header, width);
  appendBigEndian(header, height);
  header.insert(header.end(), {8, colourType, 0, 0, 0});
  Bytes chunk = pngChunk("IHDR", header);
  png.insert(png.end(), chunk.begin(), chunk.end());
  return png;
}

// A grey PNG of `width` x `height` black pixels: all alike, so a few kilobytes
// hold millions of them.
inline Bytes blackGreyPng(std::uint32_t width, std::uint32_t height) {
  Bytes png = pngHeaderOnly(width, height, 0);
  QByteArray rows(static_cast<qsizetype>(height) * (width + 1), '\0');  // each row: filter 0, then the pixels
  for (const Bytes& chunk : {pngChunk("IDAT", zlibCompressed(rows)), pngChunk("IEND", {})}) {
    png.insert(png.end(), chunk.begin(), chunk.end());
  }
  return png;
}

// One opaque red pixel, before which `textChunks` compressed text chunks
// (zTXt) each inflate to `textBytes` bytes: the file stays small, its text
// does not.
inline Bytes redPixelPngWithText(int textChunks, int textBytes) {
  Bytes png = pngHeaderOnly(1, 1, 6);
  Bytes text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};  // keyword, its end, compression method 0
  Bytes compressed = zlibCompressed(QByteArray(textBytes, 'a'));
  text.insert(text.end(), compressed.begin(), compressed.end());
  Bytes textChunk = pngChunk("zTXt", text);
  for (int chunk = 0; chunk < textChunks; ++chunk) png.insert(png.end(), textChunk.begin(), textChunk.end());
  const char pixel[] = {0, '\xFF', 0, 0, '\xFF'};  // filter 0, then red, green, blue, alpha
  for (const Bytes& chunk : {pngChunk("IDAT", zlibCompressed(QByteArray(pixel, sizeof pixel))), pngChunk("IEND", {})}) {
    png.insert(png.end(), chunk.begin(), chunk.end());
  }
  return png;
}

// A progressive JPEG of one colour, `side` pixels square, whose last scan (a
// refinement of the finest bits) is repeated as often as `fileBytes` hold. Each
// scan takes a few bytes and is a pass over the whole image.
inline Bytes jpegWithRepeatedScan(int side, std::size_t fileBytes) {
  Bytes jpeg = encodedImage(filledImage(side, side, QColor(30, 90, 200)), "JPEG", true);
  // The last scan: from the last start-of-scan marker to the end-of-image marker.
  std::size_t lastScan = 0;
  for (std::size_t at = 0; at + 1 < jpeg.size(); ++at) {
    if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xDA) lastScan = at;
  }
  if (lastScan == 0 || jpeg[jpeg.size() - 2] != 0xFF || jpeg.back() != 0xD9) {
    throw std::runtime_error("Qt wrote no progressive JPEG");
  }
  Bytes scan(jpeg.begin() + static_cast<std::ptrdiff_t>(lastScan), jpeg.end() - 2);
  jpeg.resize(jpeg.size() - 2);
  while (jpeg.size() + scan.size() + 2 <= fileBytes) jpeg.insert(jpeg.end(), scan.begin(), scan.end());
  jpeg.insert(jpeg.end(), {0xFF, 0xD9});
  return jpeg;
}

// A progressive JPEG that announces `side` x `side` pixels in four components
// at full resolution and holds no scan data: a progressive decoder keeps the
// coefficients of the whole image, eight bytes a pixel here, whatever follows.
inline Bytes progressiveJpegHeaderOnly(std::uint16_t side) {
  auto high = static_cast<std::uint8_t>(side >> 8);
  auto low = static_cast<std::uint8_t>(side);
  Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};  // start; one table of quantisation
  jpeg.insert(jpeg.end(), 64, 1);
  jpeg.insert(jpeg.end(), {0xFF, 0xC2, 0, 20, 8, high, low, high, low, 4});  // progressive frame
  for (std::uint8_t component = 1; component <= 4; ++component) jpeg.insert(jpeg.end(), {component, 0x11, 0});
  jpeg.insert(jpeg.end(), {0xFF, 0xC4, 0, 20, 0x00, 1});  // a Huffman table of one code
  jpeg.insert(jpeg.end(), 15, 0);
  jpeg.push_back(0);
  jpeg.insert(jpeg.end(), {0xFF, 0xDA, 0, 14, 4});  // the first scan's header, of all four
  for (std::uint8_t component = 1; component <= 4; ++component) jpeg.insert(jpeg.end(), {component, 0x00});
  jpeg.insert(jpeg.end(), {0, 0, 0, 0xFF, 0xD9});  // and no data: the end
  return jpeg;
}

// An icon file (ICO) of one image whose directory entry says `side` x `side`
// pixels, holding `png`, whatever size it really is.
inline Bytes icoHoldingPng(std::uint8_t side, const Bytes& png) {
  Bytes ico;
  appendLittleEndian(ico, 0, 2);  // reserved
  appendLittleEndian(ico, 1, 2);  // an icon, not a cursor
  appendLittleEndian(ico, 1, 2);  // one image
  ico.insert(ico.end(), {side, side, 0, 0});
  appendLittleEndian(ico, 1, 2);   // planes
  appendLittleEndian(ico, 32, 2);  // bits a pixel
  appendLittleEndian(ico, static_cast<std::uint32_t>(png.size()), 4);
  appendLittleEndian(ico, static_cast<std::uint32_t>(ico.size() + 4), 4);  // the image follows
  ico.insert(ico.end(), png.begin(), png.end());
  return ico;
}

// A GIF of one red pixel; Qt writes no GIF.
inline Bytes redPixelGif() {
  return {'G',  'I', 'F',  '8',  '9', 'a', 1, 0, 1, 0, 0x80, 0, 0,  // one pixel, two colours
          0xFF, 0,   0,    0,    0,   0,                            // red, black
          0x2C, 0,   0,    0,    0,   1,   0, 1, 0, 0,              // the image: one pixel
          2,    2,   0x44, 0x01, 0,                                 // its data: clear, colour 0, end
          0x3B};
}

// An SVG of a red square that says a word, which needs fonts to draw.
inline std::string svgSquareWithText() {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\">"
         "<rect width=\"48\" height=\"48\" fill=\"#ff0000\"/><text x=\"4\" y=\"40\">Hi</text></svg>";
}

// A PNG of `edge` by `edge` pixels cut short just before its end, written to
// `path`, as an icon theme's broken file may be. Its header is sound, so a
// reader allocates the image and decodes row after row before it finds the data
// missing: its rows are one colour, which packs them into the first kilobytes,
// but for the last 16, whose noise takes some hundred kilobytes of data that
// the reader reads after the others. So a file of that size costs a decode in
// proportion to its pixels.
inline void writeUndecodablePng(const std::filesystem::path& path, int edge) {
  QImage image(edge, edge, QImage::Format_ARGB32);
  image.fill(Qt::darkCyan);
  std::minstd_rand noise(edge);
  for (int y = edge - 16; y < edge; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < edge; ++x) row[x] = static_cast<QRgb>(noise());
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) throw std::runtime_error("the PNG could not be written");
  // The end chunk is 12 bytes; the 8 before it close the image data.
  bytes.chop(20);
  std::ofstream(path, std::ios::binary).write(bytes.constData(), bytes.size());
}

}  // namespace vemora::test
