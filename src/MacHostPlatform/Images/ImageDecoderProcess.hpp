#pragma once

#include <QImage>
#include <QSize>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>

#include "MacHostPlatform/Images/ImageDecodeBounds.hpp"

namespace vemora {

// An image from outside as the decoder hands it back.
struct DecodedImage {
  // Scaled down to fit the use's drawn side.
  QImage image;
  // The image as it was decoded, before scaling (a JPEG larger than the drawn
  // side is decoded at it).
  QSize decodedSize;
};

// Decodes images from outside (icons, covers) in our image decoder program, so
// that what decoding costs is bounded whatever the image holds, and what an
// image that takes the decoder over can reach is the decoder alone. The
// program is started in a session of its own, with the locale variables alone
// of the host's environment and the host's process id; before it reads an
// image it gives up root when root started it, ties its end to the host's,
// limits all it maps beyond its program and libraries to decoderMemoryBytes,
// keeps no descriptor but its standard streams and a few more at most, and
// confines its files (Landlock, where the kernel has it; the host says once
// when it does not), its calls and its threads (seccomp); see the program's
// DecoderConfinement. It is ended with SIGKILL when an image runs past the
// use's deadline. A decoder that fails, crashes or is ended costs its image,
// which counts as missing, and the next image gets a new decoder. One that
// ended by itself with a status other than 0, or by a signal the host did not
// send, is said in one line (category `images`) with the start of the first
// line of its standard error, once for each status and signal.
//
// Starting the program costs more than decoding an icon, so a thread that
// decodes one image after another (an icon thread) asks to keep its decoder
// (`keepDecoderFor`): it then holds one at most, which serves its next image of
// the same bounds and ends when an image of other bounds comes, when the thread
// ends it (`endKeptDecoder`, an icon thread once it has been idle a while) or
// with the thread. Every other decoder, a cover's among them, ends with its
// image. A decode whose `stop` is requested ends its decoder at once. A kept
// decoder that an image has taken over serves the thread's next icons: it can
// answer them with pixels of its own choosing (it may write answers ahead,
// before their images come), and reach nothing more.
//
// A decoder ends when the thread that started it ends (the kernel's parent
// death signal follows that thread, not the host's process): each is started,
// used and ended on the calling thread, a kept one at the latest as its thread
// ends, so no decoder is left to die with a thread in the middle of an image.
//
// Every decoder still running is known here, so that `endAll` ends them at
// once when the host stops: no thread of the host draws an image, and none
// waits on a decoder for longer than it takes to kill it.
class ImageDecoderProcess {
 public:
  // The installed decoder's file name, beside the host's executable.
  static constexpr const char* installedDecoderName = "vemora-image-decoder";
  // The most bytes of an image handed to a decoder: the largest icon file
  // read, or the largest cover an adapter line carries.
  static constexpr std::size_t maximumInputBytes = 8 * 1024 * 1024;

  // The image in `bytes` decoded within `bounds`; nothing when the bytes are
  // no image within them, the decoder cannot be started (said once, in one
  // line) or fails, `stop` is requested or the host stops. Bytes that do not
  // begin as one of the formats the decoder draws (ImageFormat) are not sent. Blocks the calling thread for
  // at most `bounds.maximumTime` and the time to end the process. Thread-safe;
  // keep it off the GUI and the runtime's threads.
  static std::optional<DecodedImage> decode(std::span<const std::uint8_t> bytes, const ImageDecodeBounds& bounds,
                                            std::stop_token stop = {});

  // From now on the calling thread keeps its decoder between images, and has
  // one for `bounds` started now, so that its next such image need not wait
  // for the program to start.
  static void keepDecoderFor(const ImageDecodeBounds& bounds);
  // The same, with no decoder started now.
  static void keepDecoders();
  // Ends the decoder the calling thread keeps, if any.
  static void endKeptDecoder();

  // Ends every decoder that runs, and starts none from now on: each waiting
  // `decode` then returns nothing. Any thread, also more than once.
  static void endAll();

  // The program started: beside the running executable unless set here (tests
  // name the one the build made); none when our own path cannot be read.
  static std::optional<std::filesystem::path> executable();
  static void useExecutable(std::filesystem::path path);
};

}  // namespace vemora
