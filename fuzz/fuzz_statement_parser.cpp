// The statement runner's parser on any text: it never reads outside the source, every error
// range lies inside the source (in UTF-16 units), and a statement it accepts reads back the same
// when it is written out again with the engine's own quoting.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "elevation/runners.hpp"
#include "emulation/applescript_reader.hpp"
#include "engine/shell_quote.hpp"
#include "engine/unicode.hpp"
#include "fuzz_check.hpp"

namespace {

long long utf16_length(std::string_view text) {
  long long units = 0;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b & 0xC0) != 0x80) units += 1;  // a lead byte starts a code point
    if (b >= 0xF0) units += 1;           // beyond the BMP: a surrogate pair
  }
  return units;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  if (!harmoloom::is_valid_utf8(source)) return 0;
  const auto parsed = emulation::parse_shell_statement(source);
  if (!parsed) {
    const auto& range = parsed.error().range;
    FUZZ_CHECK(!parsed.error().message.empty());
    FUZZ_CHECK(range.location >= 0 && range.length >= 0);
    FUZZ_CHECK(range.location + range.length <= utf16_length(source));
    return 0;
  }
  std::string again = "do shell script " + harmoloom::apple_script_string(parsed->command);
  if (parsed->administrator) again += " with administrator privileges";
  if (parsed->prompt) again += " with prompt " + harmoloom::apple_script_string(*parsed->prompt);
  const auto reparsed = emulation::parse_shell_statement(again);
  FUZZ_CHECK(reparsed.has_value());
  FUZZ_CHECK(reparsed->command == parsed->command);
  FUZZ_CHECK(reparsed->administrator == parsed->administrator);
  FUZZ_CHECK(reparsed->prompt == parsed->prompt);
  return 0;
}
