#include "utf8_text.hpp"

namespace platform::utf8 {

namespace {

struct Step {
  std::size_t length;  // bytes taken
  bool valid;          // false: a maximal invalid subpart, one replacement character
};

// One sequence at `at`, by the well-formed byte ranges of UTF-8; an invalid prefix is cut at
// the first byte that cannot continue it.
Step step(std::string_view s, std::size_t at) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(at);
  if (lead < 0x80) return {1, true};
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {1, false};
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    if (at + i >= s.size()) return {i, false};
    const unsigned char c = b(at + i);
    if (c < lo || c > hi) return {i, false};
    lo = 0x80;
    hi = 0xBF;
  }
  return {i, true};
}

}  // namespace

bool is_valid(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const Step st = step(bytes, at);
    if (!st.valid) return false;
    at += st.length;
  }
  return true;
}

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const Step st = step(bytes, at);
    if (st.valid) {
      out.append(bytes.substr(at, st.length));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    at += st.length;
  }
  return out;
}

long long utf16_length(std::string_view bytes) {
  long long units = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    const Step st = step(bytes, at);
    units += st.valid && st.length == 4 ? 2 : 1;
    at += st.length;
  }
  return units;
}

std::size_t sequence_length(std::string_view bytes, std::size_t at) {
  const Step st = step(bytes, at);
  return st.valid ? st.length : 1;
}

}  // namespace platform::utf8
