// shell_quote must give one word that a POSIX shell reads back as exactly the (UTF-8-repaired)
// input: nothing outside quotes, nothing the shell would expand.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/shell_quote.hpp"
#include "engine/unicode.hpp"
#include "fuzz_check.hpp"

namespace {

// Reads a word made only of single-quoted runs and double-quoted runs free of \ $ ` (inside
// which a shell expands nothing), as the shell would; anything else in the word is refused.
std::optional<std::string> read_shell_word(std::string_view word) {
  if (word.empty()) return std::nullopt;
  std::string out;
  std::size_t at = 0;
  while (at < word.size()) {
    const char quote = word[at];
    if (quote != '\'' && quote != '"') return std::nullopt;
    const std::size_t close = word.find(quote, at + 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view inner = word.substr(at + 1, close - at - 1);
    if (quote == '"' && inner.find_first_of("\\$`") != std::string_view::npos) return std::nullopt;
    out.append(inner);
    at = close + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string word = harmoloom::shell_quote(input);
  const auto read = read_shell_word(word);
  FUZZ_CHECK(read.has_value());
  FUZZ_CHECK(*read == harmoloom::to_utf8_lossy(input));
  FUZZ_CHECK(harmoloom::is_valid_utf8(word));
  return 0;
}
