#pragma once

#include <optional>
#include <string>

// Artwork as the adapter line carries it: base64 of the file's bytes and the
// MIME type guessed from them.
struct MprisArtwork {
  std::string base64;
  std::string mimeType;
};

// Reads the art of a "file://" URL. Any other scheme is not fetched (the
// adapter makes no network requests); a file that is not a regular file, or is
// larger than `maximumArtworkBytes`, gives none. The last file read is kept and
// reused while its size and modification time stay the same, so that a player
// changing everything but its cover costs no reading or encoding.
class MprisArtworkReader {
 public:
  static constexpr long maximumArtworkBytes = 4 * 1024 * 1024;
  // The art kept by the reader, valid until the next read; none when there is no art.
  const MprisArtwork* read(const std::string& url);

 private:
  std::string cachedPath_;
  long long cachedSize_ = -1;
  long long cachedModified_ = -1;
  std::optional<MprisArtwork> cached_;
};
