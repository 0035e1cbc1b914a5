#include "platform/utf8.hpp"

#include <cstdint>
#include <optional>

namespace platform {

namespace {

// The sequence at the start of `s`: its length and code point, or, for invalid bytes, the length
// of the maximal invalid subpart that one U+FFFD replaces (cut at the first byte that cannot
// continue it, by the well-formed byte ranges of UTF-8).
struct Decoded {
  std::size_t length;
  std::optional<char32_t> code_point;
};

Decoded decode(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t c = b(0);
  if (c < 0x80) return {1, c};
  std::size_t need;
  char32_t cp;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {1, std::nullopt};
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= s.size()) return {i, std::nullopt};
    const std::uint8_t t = b(i);
    if (i == 1 ? (t < lo || t > hi) : (t < 0x80 || t > 0xBF)) return {i, std::nullopt};
    cp = (cp << 6) | (t & 0x3F);
  }
  return {need + 1, cp};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto d = decode(bytes);
    if (!d.code_point) return false;
    bytes.remove_prefix(d.length);
  }
  return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const auto d = decode(bytes);
    if (d.code_point) {
      out.append(bytes.substr(0, d.length));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    bytes.remove_prefix(d.length);
  }
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const auto d = decode(text);
    if (!d.code_point || !is_white_space(*d.code_point)) break;
    text.remove_prefix(d.length);
  }
  // Trailing: step back to the start of the last code point.
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    const auto d = decode(text.substr(start));
    if (!d.code_point || !is_white_space(*d.code_point)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

long long utf16_length(std::string_view bytes) {
  long long units = 0;
  while (!bytes.empty()) {
    const auto d = decode(bytes);
    units += d.code_point && d.length == 4 ? 2 : 1;
    bytes.remove_prefix(d.length);
  }
  return units;
}

std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at) {
  const auto d = decode(bytes.substr(at));
  return d.code_point ? d.length : 1;
}

}  // namespace platform
