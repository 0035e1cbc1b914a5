// A ZIP archive's central directory as it is written, read without a ZIP library: what the
// payload check and the Deflate64 rewrite need to know of each entry before any data is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace emulation {

inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflate = 8;
inline constexpr std::uint16_t kMethodDeflate64 = 9;

struct ZipEntryRecord {
  std::string name;  // the bytes as stored
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t size = 0;
  std::uint32_t local_offset = 0;  // of its local header
  std::size_t record_offset = 0;   // of its central directory record
  std::size_t record_size = 0;

  bool encrypted() const { return (flags & 0x0001) != 0; }
};

struct ZipDirectory {
  // ZIP64 records were found; the entries are then left unread.
  bool zip64 = false;
  std::size_t directory_offset = 0;
  std::size_t end_offset = 0;  // of the end-of-central-directory record
  std::vector<ZipEntryRecord> entries;
};

// Fails with a short reason ("not a ZIP archive (too short)", "no end-of-central-directory
// record", "damaged central directory").
platform::Result<ZipDirectory> read_zip_directory(std::span<const std::uint8_t> zip);

// Where the entry's data starts and ends. Fails with "Truncated ZIP file data" when its local
// header is missing or the data runs into the central directory.
struct DataSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};
platform::Result<DataSpan> entry_data(std::span<const std::uint8_t> zip,
                                      const ZipDirectory& directory, const ZipEntryRecord& entry);

}  // namespace emulation
