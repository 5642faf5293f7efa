#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "Base/Bytes.hpp"

namespace vemora {

// A PNG stream cut down to the chunks its pixels are made of: the header
// (IHDR), the palette (PLTE) and its transparency (tRNS), the image data (IDAT)
// and the end (IEND), in their order; every other chunk is left out unread.
// libpng inflates each compressed text chunk (zTXt, iTXt) while it reads the
// header, up to 8 MB apiece, and Qt copies every text twice more: a small file
// of many such chunks costs gigabytes before any pixel. Colour profiles (iCCP)
// are compressed too; the host draws without them.
//
// Nothing when the bytes are no PNG stream (no signature, no header first, a
// chunk running past the end, or a critical chunk no decoder knows). A stream
// that ends early keeps what it had: the decoder says whether it suffices.
std::optional<Bytes> pngImageChunks(std::span<const std::uint8_t> png);

// Whether a PNG stream holds a chunk that libpng inflates as it reads (text in
// zTXt or iTXt, a colour profile in iCCP); also when it is no PNG stream.
bool holdsCompressedChunks(std::span<const std::uint8_t> png);

}  // namespace vemora
