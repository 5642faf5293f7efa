#pragma once

#include <QBuffer>
#include <QImage>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

namespace vemora::test {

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
