// Reading the install record (any text): no crash; a record that is accepted says what its text
// says, and writing it back gives a text that reads back to the same record, byte for byte again.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "engine/formats.hpp"
#include "engine/install_record.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto record = harmoloom::parse_install_record(text);
  if (!record) {
    FUZZ_CHECK(!record.error().empty());
    return 0;
  }
  std::set<std::string> formats;
  for (const auto& bundle : record->bundles) {
    // One bundle per format, of a format the table knows, at an absolute path.
    FUZZ_CHECK(formats.insert(bundle.format).second);
    FUZZ_CHECK(harmoloom::format_from_key(bundle.format).has_value());
    FUZZ_CHECK(bundle.path.starts_with('/'));
  }
  const std::string written = harmoloom::install_record_text(*record);
  const auto again = harmoloom::parse_install_record(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(harmoloom::install_record_text(*again) == written);
  return 0;
}
