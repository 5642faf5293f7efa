#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vemora {

// A "file:" URL naming a local file, held by its decoded absolute path. The
// catalog names application entries (desktop files) this way, so tile URLs,
// bundle URLs and icon cache keys compare by path.
class FileURL {
 public:
  // Parses a URL string. Only a "file" scheme with an empty or "localhost" host and
  // an absolute path yields a value; characters a URL may not hold, bad %-escapes
  // and an escaped NUL make the string unparsable. The query and fragment are
  // dropped.
  static std::optional<FileURL> parse(std::string_view text);
  // The URL of an absolute path; nothing for a relative or empty one.
  static std::optional<FileURL> fromPath(std::string_view path);

  // The decoded path, without a trailing slash (except for "/" itself).
  const std::string& path() const { return path_; }
  // "file://" and the %-escaped path.
  std::string absoluteString() const;
  // What follows the last dot of the last path component, or "" (a leading dot
  // starts a hidden name, not an extension).
  std::string pathExtension() const;
  // The last path component without its extension ("/a/Calc.desktop" -> "Calc").
  std::string lastPathComponentDeletingExtension() const;

  bool operator==(const FileURL&) const = default;

 private:
  explicit FileURL(std::string path) : path_(std::move(path)) {}
  std::string lastPathComponent() const;
  std::size_t extensionDot() const;

  std::string path_;
};

}  // namespace vemora
