// The AppleDouble reader on any bytes: no read outside them, and whatever it accepts survives a
// write and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <span>

#include "emulation/appledouble.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ad = emulation::appledouble;
  const std::span<const std::uint8_t> bytes(data, size);
  const auto parsed = ad::parse(bytes);
  if (!parsed) {
    FUZZ_CHECK(!parsed.error().empty());
    return 0;
  }
  FUZZ_CHECK(ad::has_signature(bytes));
  const auto written = ad::write(*parsed);
  const auto again = ad::parse(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->finder_info == parsed->finder_info);
  FUZZ_CHECK(again->resource_fork == parsed->resource_fork);
  FUZZ_CHECK(again->attributes == parsed->attributes);
  return 0;
}
