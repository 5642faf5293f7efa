#pragma once

#include <QImage>
#include <cstdint>
#include <optional>
#include <span>

#include "ImageDecoder/BoundedImageDecoder.hpp"

namespace vemora {

// How the program decodes each image it is handed: decodeBoundedImage, or in a
// test build a stand-in for code an image has taken over.
using ImageDecode = std::optional<QImage> (*)(std::span<const std::uint8_t> bytes, const ImageDecodeBounds& bounds);

// vemora-image-decoder --pixels N --side N --time-ms N --pixel-bytes N --memory N --bytes N [--host PID]
//
// Decodes images from outside (icon files, players' covers) that the host hands
// it on standard input one after another, each as its length (eight bytes, this
// machine's order) and at most --bytes of image, by `decode` within the use's
// bounds (--pixels, each of at most --pixel-bytes as Qt holds it). For each it
// writes a DecodedImageHeader on standard output, followed by the pixels scaled
// down to fit --side, or empty for no image within the bounds. Status 0 at the
// end of its input (no byte of a next image); 1 when the input breaks off inside
// an image's length or bytes, an image's length is 0 or more than --bytes, or its
// output fails; 2 for a wrong command line; 3 when it could not confine itself,
// or its parent is not the --host process (the host has ended). Its standard
// error carries nothing but why it stopped: Qt's warnings are dropped.
//
// Before it reads a byte of an image it confines itself (confineImageDecoder)
// with --memory as what it may map beyond its program and libraries, and ends
// with the thread that started it. The host ends it when an image runs past
// the use's deadline; what a decoder costs beside the image counts against
// this process, not the host.
int runImageDecoder(int argc, char** argv, ImageDecode decode);

}  // namespace vemora
