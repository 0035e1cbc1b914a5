// ZIP entries compressed with Deflate64 (method 9), which macOS's archiving writes and libarchive
// cannot inflate. libunarr decodes them, checking each against its recorded size and CRC, and the
// archive is written anew with those entries stored, for libarchive to read like any other.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "emulation/zip_directory.hpp"
#include "platform/result.hpp"

namespace emulation {

bool has_deflate64_entries(const ZipDirectory& directory);

// Whether this build decodes Deflate64 (with libunarr). A build without it (a Mac without
// libunarr: its own ditto reads Deflate64) refuses such entries by name.
bool can_decode_deflate64();

// The first Deflate64 entry that could not be decoded (its name as text), and why, in libarchive's
// words where they fit ("Passphrase required for this entry", "Truncated ZIP file data").
struct Deflate64Failure {
  std::string entry;
  std::string reason;
};

// The archive with each Deflate64 entry stored; every other byte is kept as it is. Stored, an
// entry's sizes are known before its data, so its data descriptor goes; in an archive with ZIP64
// records (as a writer that streams, macOS's among them, may make) the new sizes and places go
// into them. libunarr reports on standard error as it works; that is held back meanwhile, so no
// other thread may write there during the call.
std::expected<std::vector<std::uint8_t>, Deflate64Failure> store_deflate64_entries(
    std::span<const std::uint8_t> zip, const ZipDirectory& directory);

}  // namespace emulation
