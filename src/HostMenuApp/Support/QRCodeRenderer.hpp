#pragma once

#include <QImage>
#include <optional>
#include <string_view>

namespace vemora {

class QRCodeRenderer {
 public:
  // The QR code (error correction level M) of the UTF-8 text, as a black-on-white
  // image of exactly `size` × `size` pixels whatever the number of modules: each
  // pixel takes the colour of the module it falls in, with no smoothing, so the
  // scale may be fractional. One module of white frames the symbol. None when the
  // text is not valid UTF-8, does not fit in a QR code, or `size` is not positive.
  // Renders anew on every call.
  static std::optional<QImage> image(std::string_view from, int size);
};

}  // namespace vemora
