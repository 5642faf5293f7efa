// Every platform test program decodes images with the decoder this build made:
// the test programs do not lie beside it, where the host looks.
#include "MacHostPlatform/Images/ImageDecoderProcess.hpp"

namespace {

[[maybe_unused]] const bool decoderNamed = [] {
  vemora::ImageDecoderProcess::useExecutable(VEMORA_IMAGE_DECODER_PATH);
  return true;
}();

}  // namespace
