// A ZIP archive's central directory as it is written, read without a ZIP library: what the
// payload check and the Deflate64 rewrite need to know of each entry before any data is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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
  // The name the Unicode path field (0x7075) gives, when that field belongs to these bytes.
  std::optional<std::string> unicode_name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint64_t local_offset = 0;  // of its local header
  std::size_t record_offset = 0;   // of its central directory record
  std::size_t record_size = 0;
  // Where the record's ZIP64 field holds the value in place of its 32-bit field, counted from
  // the record's start; 0 when the 32-bit field holds it.
  std::size_t zip64_size_at = 0;
  std::size_t zip64_compressed_size_at = 0;
  std::size_t zip64_local_offset_at = 0;

  bool encrypted() const { return (flags & 0x0001) != 0; }
  // The name as text: the Unicode path field's, else the stored bytes.
  const std::string& text_name() const { return unicode_name ? *unicode_name : name; }
};

struct ZipDirectory {
  // ZIP64 records were found: a ZIP64 end record, or ZIP64 fields in an entry's record.
  bool zip64 = false;
  std::size_t directory_offset = 0;
  std::size_t directory_end = 0;  // just after its last record
  std::size_t end_offset = 0;     // of the end-of-central-directory record
  // Of the ZIP64 end record, when there is one; its locator lies just before `end_offset`.
  std::optional<std::size_t> zip64_end_offset;
  std::vector<ZipEntryRecord> entries;
};

// Fails with a short reason ("not a ZIP archive (too short)", "no end-of-central-directory
// record", "damaged central directory", "damaged ZIP64 end record").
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
