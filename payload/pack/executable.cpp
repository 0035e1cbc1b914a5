#include "executable.hpp"

#include <algorithm>
#include <array>

namespace pack {

namespace {

// splitmix64: small, fast and the same everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }

 private:
  std::uint64_t state_;
};

std::uint64_t hash(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ULL;
  return h;
}

void put32le(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A 64-bit Mach-O bundle header with one segment load command, enough for `file` to name it.
void write_header(std::vector<std::uint8_t>& out) {
  if (out.size() < 32 + 72) return;
  put32le(out, 0, 0xfeedfacf);   // 64-bit magic
  put32le(out, 4, 0x0100000c);   // arm64
  put32le(out, 8, 0);            // subtype
  put32le(out, 12, 8);           // bundle
  put32le(out, 16, 1);           // one load command
  put32le(out, 20, 72);          // its size
  put32le(out, 24, 0x00200085);  // flags: no undefined refs, dyld link, two-level, PIE
  put32le(out, 32, 0x19);        // LC_SEGMENT_64
  put32le(out, 36, 72);
  constexpr std::string_view segment = "__TEXT";
  std::copy(segment.begin(), segment.end(), out.begin() + 40);
}

}  // namespace

std::vector<std::uint8_t> make_executable(std::string_view seed, std::size_t size) {
  std::vector<std::uint8_t> out(size, 0);
  Random random(hash(seed));
  // A vocabulary of short "instructions" used with a skewed frequency, mixed with random
  // operands: deflate gets it down to roughly half, as it does real code.
  constexpr std::size_t kWords = 256;
  std::array<std::array<std::uint8_t, 4>, kWords> words{};
  for (auto& w : words) {
    for (auto& b : w) b = static_cast<std::uint8_t>(random.next());
  }
  std::size_t at = std::min<std::size_t>(size, 4096);  // header page
  write_header(out);
  while (at < size) {
    const std::uint64_t r = random.next();
    std::array<std::uint8_t, 4> word{};
    if ((r & 0xff) < 30) {
      for (auto& b : word) b = static_cast<std::uint8_t>(random.next());
    } else {
      // Squaring a uniform index favours the low words.
      const std::uint32_t u = random.below(kWords);
      word = words[(static_cast<std::uint64_t>(u) * u) / kWords];
    }
    const std::size_t n = std::min<std::size_t>(4, size - at);
    std::copy_n(word.begin(), n, out.begin() + static_cast<std::ptrdiff_t>(at));
    at += n;
  }
  return out;
}

}  // namespace pack
