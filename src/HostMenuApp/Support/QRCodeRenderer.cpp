#include "HostMenuApp/Support/QRCodeRenderer.hpp"

#include <qrencode.h>

#include <QStringDecoder>
#include <memory>

namespace vemora {
namespace {

using QRcodeHandle = std::unique_ptr<QRcode, decltype(&QRcode_free)>;

bool isValidUtf8(std::string_view text) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString decoded = decoder.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
  return !decoder.hasError();
}

constexpr int kFrameModules = 1;

}  // namespace

std::optional<QImage> QRCodeRenderer::image(std::string_view from, int size) {
  if (size <= 0 || from.empty() || !isValidUtf8(from)) return std::nullopt;
  // The bytes go in as they are (byte mode), not reinterpreted as another mode.
  QRcodeHandle code(QRcode_encodeData(static_cast<int>(from.size()),
                                      reinterpret_cast<const unsigned char*>(from.data()), 0, QR_ECLEVEL_M),
                    &QRcode_free);
  if (!code) return std::nullopt;

  const int modules = code->width;
  const int framed = modules + 2 * kFrameModules;
  QImage image(size, size, QImage::Format_Grayscale8);
  if (image.isNull()) return std::nullopt;
  for (int y = 0; y < size; ++y) {
    uchar* line = image.scanLine(y);
    const int row = y * framed / size - kFrameModules;
    for (int x = 0; x < size; ++x) {
      const int column = x * framed / size - kFrameModules;
      const bool inside = row >= 0 && row < modules && column >= 0 && column < modules;
      // Bit 0 of each module byte is its colour; the other bits describe its role.
      const bool dark = inside && (code->data[row * modules + column] & 1) != 0;
      line[x] = dark ? 0 : 255;
    }
  }
  return image;
}

}  // namespace vemora
