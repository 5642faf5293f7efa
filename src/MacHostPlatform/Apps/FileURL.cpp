/*
 * Converts between "file:" URL strings and decoded absolute paths, and splits a path's last
 * component into name and extension. parse checks the scheme, host and path shape, percentDecoded
 * rejects bad escapes and characters outside the path set, and withoutTrailingSlashes normalises
 * results from both parse and fromPath so that the same path compares equal.
 */
#include "MacHostPlatform/Apps/FileURL.hpp"

#include "MacHostPlatform/Browser/CaseBlindText.hpp"

#include <cctype>

namespace vemora {

namespace {

bool isUnreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// Characters a URL path may carry unescaped (RFC 3986 pchar and "/").
bool isPathCharacter(unsigned char c) {
  static constexpr std::string_view subDelimiters = "!$&'()*+,;=:@/";
  return isUnreserved(c) || subDelimiters.find(static_cast<char>(c)) != std::string_view::npos;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percentDecoded(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      // An escape needs two more characters: "%4" at the end fails because i + 2 equals the size.
      if (i + 2 >= text.size()) return std::nullopt;
      int high = hexValue(text[i + 1]);
      int low = hexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // For example, "%41" gives 4 * 16 + 1 = 65, which is 'A'.
      char byte = static_cast<char>(high * 16 + low);
      // An escaped NUL ("%00") is refused because a path cannot hold one.
      if (byte == '\0') return std::nullopt;
      decoded += byte;
      i += 2;
    } else if (isPathCharacter(c)) {
      decoded += static_cast<char>(c);
    } else {
      return std::nullopt;
    }
  }
  return decoded;
}

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::optional<FileURL> FileURL::parse(std::string_view text) {
  auto colon = text.find(':');
  // The scheme is compared case-blindly, so "FILE:/x" is accepted; text without a colon has no
  // scheme and is refused.
  if (colon == std::string_view::npos || !equalsIgnoringCase(text.substr(0, colon), "file")) return std::nullopt;
  std::string_view rest = text.substr(colon + 1);
  // The query and fragment are cut before decoding, so an escaped "%3F" stays part of the path.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !equalsIgnoringCase(host, "localhost")) return std::nullopt;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  if (rest.empty() || rest.front() != '/') return std::nullopt;
  auto path = percentDecoded(rest);
  if (!path) return std::nullopt;
  return FileURL(withoutTrailingSlashes(std::move(*path)));
}

std::optional<FileURL> FileURL::fromPath(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return std::nullopt;
  return FileURL(withoutTrailingSlashes(std::string(path)));
}

std::string FileURL::absoluteString() const {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string text = "file://";
  for (char c : path_) {
    auto byte = static_cast<unsigned char>(c);
    // Only unreserved bytes and '/' stay literal; a space becomes "%20". Sub-delimiters that parse
    // accepted raw come out escaped, so the string can change while the path stays the same.
    if (isUnreserved(byte) || byte == '/') {
      text += c;
    } else {
      text += '%';
      text += hex[byte >> 4];
      text += hex[byte & 0x0F];
    }
  }
  return text;
}

std::string FileURL::lastPathComponent() const {
  auto slash = path_.rfind('/');
  // Paths built here always start with '/', so the component follows the last slash; for "/" it is
  // empty.
  return slash == std::string::npos ? path_ : path_.substr(slash + 1);
}

std::size_t FileURL::extensionDot() const {
  std::string name = lastPathComponent();
  auto dot = name.rfind('.');
  // A dot at position 0 starts a hidden name, so ".profile" has no extension, while "a.tar.gz"
  // gives "gz".
  return dot == std::string::npos || dot == 0 ? std::string::npos : dot;
}

std::string FileURL::pathExtension() const {
  auto dot = extensionDot();
  return dot == std::string::npos ? std::string() : lastPathComponent().substr(dot + 1);
}

std::string FileURL::lastPathComponentDeletingExtension() const {
  // With npos the whole component is kept.
  return lastPathComponent().substr(0, extensionDot());
}

}  // namespace vemora
