// The no-window mode's command line (the input split at NUL bytes into arguments): no crash; what
// is accepted holds together: formats once each and in the page's order, no empty path, a known
// subcommand first; reading the same arguments twice gives the same result.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "cli/cli_arguments.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> args;
  for (std::size_t start = 0; start <= text.size() && args.size() < 64;) {
    const auto end = std::min(text.find('\0', start), text.size());
    args.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (text.empty()) args.clear();

  (void)harmoloom::cli::opens_window(args);
  const auto read = harmoloom::cli::read_arguments(args);
  FUZZ_CHECK(read == harmoloom::cli::read_arguments(args));
  if (!read) {
    FUZZ_CHECK(!read.error().empty());
    return 0;
  }
  const auto& a = *read;
  FUZZ_CHECK(std::is_sorted(a.formats.begin(), a.formats.end(), [](auto x, auto y) {
    return harmoloom::format_index(x) < harmoloom::format_index(y);
  }));
  FUZZ_CHECK(std::adjacent_find(a.formats.begin(), a.formats.end()) == a.formats.end());
  FUZZ_CHECK(!a.library || !a.library->empty());
  for (const auto& path : a.paths) FUZZ_CHECK(!path || !path->empty());
  if (a.subcommand != harmoloom::cli::Subcommand::Help) {
    FUZZ_CHECK(!args.empty() &&
               !args[0].starts_with("-") == (a.subcommand != harmoloom::cli::Subcommand::Version));
  }
  return 0;
}
