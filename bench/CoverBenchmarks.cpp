// A player's cover at the largest size a cover may have (8,000 pixels square, a
// photo-like gradient saved as JPEG) turned into the phone's thumbnail as the
// media state turns it: through the image decoder process, which this build
// made, then rendered to PNG. One round; take figures with
// --benchmark_repetitions=5.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <string>

#include "MacHostPlatform/Images/ImageDecoderProcess.hpp"
#include "MacHostPlatform/Media/MacMediaArtworkNormalizer.hpp"

namespace {

using namespace vemora;

// The cover as a player hands it over: the JPEG's bytes in base64.
std::string largestCoverBase64() {
  constexpr int side = 8000;
  QImage image(side, side, QImage::Format_RGB32);
  for (int y = 0; y < side; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < side; ++x) row[x] = qRgb(x * 255 / side, y * 255 / side, (x + y) * 255 / (2 * side));
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "JPEG");
  writer.setQuality(90);
  writer.write(image);
  return bytes.toBase64().toStdString();
}

void BM_LargestCoverToThumbnail(benchmark::State& state) {
  ImageDecoderProcess::useExecutable(VEMORA_IMAGE_DECODER_PATH);
  const std::string cover = largestCoverBase64();
  bool sent = false;
  for (auto _ : state) {
    auto thumbnail = MacMediaArtworkNormalizer::normalize(cover, std::string("image/jpeg"));
    sent = thumbnail.data.has_value();
  }
  if (!sent) state.SkipWithError("the cover was dropped");
}
BENCHMARK(BM_LargestCoverToThumbnail)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
