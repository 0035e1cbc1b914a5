// Lookup, content types and decompression of the built-in files.
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

namespace shell {
namespace {

// Turns a request path into a built-in file, picks its content type and unpacks its bytes. A
// lookup decodes the path, probes the table by binary search under a few spellings and falls back
// to the entry page. The content type rests on the extension alone, and unpacking streams Brotli
// output through a fixed buffer into a growing vector. Nothing is kept between calls.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A binary search, so the files must be in ascending byte order of their paths; in an unsorted
// table a file that is present could be missed. The match is exact, letter case included.
const Asset* find_exact(const AssetTable& table, std::string_view path) {
  auto it = std::lower_bound(table.files.begin(), table.files.end(), path,
                             [](const Asset& a, std::string_view p) { return a.path < p; });
  if (it == table.files.end() || it->path != path) return nullptr;
  return &*it;
}

std::string lower_extension(std::string_view path) {
  // The dot is looked for after the last slash, so "v1.2/readme" has no extension, while
  // "img/LOGO.PNG" gives "png".
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1));
  for (auto& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext;
}

struct DecoderFree {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

}  // namespace

std::string decode_percent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: "%41" becomes "A", a trailing "%4" is copied as it
    // stands. Decoded output is not decoded again, so "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

const Asset* find_asset(const AssetTable& table, std::string_view request_path) {
  // Done before decoding, so an escaped slash at the end stays part of the path. "/docs/" becomes
  // "docs", and "/" becomes empty and so "index.html".
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = decode_percent(request_path);
  if (path.empty())
    path = "index.html";
  else if (path.starts_with('/'))
    path.erase(0, 1);

  for (const std::string& candidate : {path, path + ".html", path + "/index.html"}) {
    if (const Asset* a = find_exact(table, candidate)) return a;
  }
  return find_exact(table, "index.html");
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kTypes{{
      {"html", "text/html"},        {"htm", "text/html"},    {"js", "text/javascript"},
      {"mjs", "text/javascript"},   {"css", "text/css"},     {"json", "application/json"},
      {"map", "application/json"},  {"png", "image/png"},    {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},       {"gif", "image/gif"},    {"svg", "image/svg+xml"},
      {"webp", "image/webp"},       {"ico", "image/x-icon"}, {"woff", "font/woff"},
      {"woff2", "font/woff2"},      {"ttf", "font/ttf"},     {"txt", "text/plain"},
      {"wasm", "application/wasm"},
  }};
  const std::string ext = lower_extension(path);
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  // Names without an extension end here too, since the empty string equals no entry.
  return "application/octet-stream";
}

platform::Result<std::vector<std::uint8_t>> decompress_asset(const Asset& asset) {
  std::unique_ptr<BrotliDecoderState, DecoderFree> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::unexpected(std::string("Could not create a Brotli decoder"));

  std::vector<std::uint8_t> out;
  std::array<std::uint8_t, 64 * 1024> chunk{};
  std::size_t avail_in = asset.brotli.size();
  const std::uint8_t* next_in = asset.brotli.data();
  for (;;) {
    std::size_t avail_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    auto result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out,
                                                &next_out, nullptr);
    // Copied before the result is looked at, because the call that reports success may also have
    // written the last bytes.
    out.insert(out.end(), chunk.data(), next_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // The whole input was offered from the first round, so a wish for more means the stream ends
    // early.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
      return std::unexpected("Built-in file " + std::string(asset.path) + " is truncated");
    return std::unexpected("Built-in file " + std::string(asset.path) + " is corrupt: " +
                           BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
  }
}

}  // namespace shell
