// Deflate64 on a build machine without libunarr (a Mac: the system's ditto reads Deflate64, so
// only the build's payload check would need it). Such entries cannot be read here, and the check
// names the first one instead of the configure step failing for every archive.
#include <algorithm>

#include "emulation/deflate64.hpp"

namespace emulation {

bool can_decode_deflate64() { return false; }

bool has_deflate64_entries(const ZipDirectory& directory) {
  return std::any_of(directory.entries.begin(), directory.entries.end(),
                     [](const ZipEntryRecord& e) { return e.method == kMethodDeflate64; });
}

std::expected<std::vector<std::uint8_t>, Deflate64Failure> store_deflate64_entries(
    std::span<const std::uint8_t>, const ZipDirectory& directory) {
  for (const auto& entry : directory.entries) {
    if (entry.method == kMethodDeflate64) {
      return std::unexpected(Deflate64Failure{
          entry.name,
          "Deflate64 cannot be read on this build machine (libunarr is not installed)"});
    }
  }
  return std::unexpected(Deflate64Failure{"", "no Deflate64 entry"});
}

}  // namespace emulation
