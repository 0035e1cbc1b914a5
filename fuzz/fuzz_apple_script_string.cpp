// apple_script_string must give one literal that the statement runner's string reader reads
// back as exactly the input, ending just past the literal.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "elevation/runners.hpp"
#include "emulation/applescript_reader.hpp"
#include "engine/shell_quote.hpp"
#include "engine/unicode.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Script sources are text; the engine only ever quotes UTF-8.
  if (!harmoloom::is_valid_utf8(input)) return 0;
  const std::string literal = harmoloom::apple_script_string(input);
  FUZZ_CHECK(literal.size() >= 2 && literal.front() == '"' && literal.back() == '"');
  const auto read = emulation::read_string_literal(literal, 0);
  // The script engine refuses a NUL inside a literal, as the system's does: such a text (no path
  // can hold one) makes a script that fails to compile, never one cut short at the NUL.
  if (input.find('\0') != std::string_view::npos) {
    FUZZ_CHECK(!read.has_value());
    return 0;
  }
  FUZZ_CHECK(read.has_value());
  FUZZ_CHECK(read->value == input);
  FUZZ_CHECK(read->end == literal.size());

  // Embedded in a longer source, the literal still ends where it ends.
  const std::string source = "x " + literal + " with prompt";
  const auto inside = emulation::read_string_literal(source, 2);
  FUZZ_CHECK(inside.has_value() && inside->value == input && inside->end == 2 + literal.size());
  return 0;
}
