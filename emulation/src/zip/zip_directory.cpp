#include "emulation/zip_directory.hpp"

#include <zlib.h>

namespace emulation {

namespace {

constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kZip64End = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint32_t kDirectoryHeader = 0x02014b50;
constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr std::uint16_t kUnicodePathExtra = 0x7075;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kLocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kRecordSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::uint32_t kInZip64 = 0xffffffff;

std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
         (std::uint32_t{b[at + 3]} << 24);
}
std::uint16_t get16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint64_t get64(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint64_t{get32(b, at)} | (std::uint64_t{get32(b, at + 4)} << 32);
}

// The directory's place and entry count from the ZIP64 end record the locator before `eocd`
// points to.
platform::Result<> read_zip64_end(std::span<const std::uint8_t> zip, std::size_t eocd,
                                  ZipDirectory& directory, std::uint64_t& count) {
  const auto damaged = [] { return platform::Failure("damaged ZIP64 end record"); };
  const std::uint64_t at = get64(zip, eocd - kLocatorSize + 8);
  if (at > eocd - kLocatorSize || eocd - kLocatorSize - at < kZip64EndSize ||
      get32(zip, at) != kZip64End) {
    return damaged();
  }
  const std::uint64_t size = get64(zip, at + 40);
  const std::uint64_t offset = get64(zip, at + 48);
  if (offset > at || at - offset < size) return damaged();
  directory.zip64_end_offset = static_cast<std::size_t>(at);
  directory.directory_offset = static_cast<std::size_t>(offset);
  count = get64(zip, at + 32);
  return {};
}

// Reads the ZIP64 field of a record: the values whose 32-bit fields say they are kept there, in
// the field's fixed order.
bool read_zip64_field(std::span<const std::uint8_t> zip, std::size_t record, std::size_t field,
                      std::size_t length, ZipEntryRecord& entry) {
  std::size_t at = field + 4;
  const std::size_t end = at + length;
  const auto take = [&](std::uint64_t& value, std::size_t& place) {
    if (value != kInZip64) return true;
    if (end - at < 8) return false;
    value = get64(zip, at);
    place = at - record;
    at += 8;
    return true;
  };
  return take(entry.size, entry.zip64_size_at) &&
         take(entry.compressed_size, entry.zip64_compressed_size_at) &&
         take(entry.local_offset, entry.zip64_local_offset_at);
}

// The Unicode path field's name, when its checksum says it was written for `stored`.
std::optional<std::string> unicode_path(std::span<const std::uint8_t> zip, std::size_t field,
                                        std::size_t length, const std::string& stored) {
  if (length < 5 || zip[field + 4] != 1) return std::nullopt;
  const auto checksum =
      crc32(0, reinterpret_cast<const Bytef*>(stored.data()), static_cast<uInt>(stored.size()));
  if (checksum != get32(zip, field + 5)) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(zip.data() + field + 9), length - 5);
}

}  // namespace

platform::Result<ZipDirectory> read_zip_directory(std::span<const std::uint8_t> zip) {
  if (zip.size() < kEndSize) return platform::Failure("not a ZIP archive (too short)");
  ZipDirectory directory;
  bool found = false;
  const std::size_t lowest = zip.size() > kEndSize + 65535 ? zip.size() - kEndSize - 65535 : 0;
  for (std::size_t at = zip.size() - kEndSize + 1; at-- > lowest;) {
    if (get32(zip, at) == kEndOfDirectory) {
      directory.end_offset = at;
      found = true;
      break;
    }
  }
  if (!found) return platform::Failure("no end-of-central-directory record");
  const std::size_t eocd = directory.end_offset;
  std::uint64_t count = get16(zip, eocd + 10);
  const std::uint32_t size = get32(zip, eocd + 12);
  const std::uint32_t offset = get32(zip, eocd + 16);
  directory.directory_offset = offset;
  const bool located = eocd >= kLocatorSize && get32(zip, eocd - kLocatorSize) == kZip64Locator;
  // The records lie before the end record, or before the ZIP64 one when there is one.
  std::size_t limit = eocd;
  if (located) {
    directory.zip64 = true;
    if (auto read = read_zip64_end(zip, eocd, directory, count); !read)
      return platform::Failure(read.error());
    limit = *directory.zip64_end_offset;
  } else if (size == kInZip64 || offset == kInZip64) {
    return platform::Failure("damaged ZIP64 end record");
  } else {
    // A count of 0xffff says the ZIP64 record holds it; without one it can only be the count.
    directory.zip64 = count == 0xffff;
    if (std::uint64_t{offset} + size > eocd) return platform::Failure("damaged central directory");
  }
  std::size_t at = directory.directory_offset;
  directory.directory_end = at;
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto damaged = [] { return platform::Failure("damaged central directory"); };
    if (at + kRecordSize > limit || get32(zip, at) != kDirectoryHeader) return damaged();
    const std::size_t name_length = get16(zip, at + 28);
    const std::size_t extra_length = get16(zip, at + 30);
    const std::size_t comment_length = get16(zip, at + 32);
    ZipEntryRecord entry;
    entry.record_offset = at;
    entry.record_size = kRecordSize + name_length + extra_length + comment_length;
    if (entry.record_size > limit - at) return damaged();
    entry.name.assign(reinterpret_cast<const char*>(zip.data() + at + kRecordSize), name_length);
    entry.flags = get16(zip, at + 8);
    entry.method = get16(zip, at + 10);
    entry.crc = get32(zip, at + 16);
    entry.compressed_size = get32(zip, at + 20);
    entry.size = get32(zip, at + 24);
    entry.local_offset = get32(zip, at + 42);
    const std::size_t extra_end = at + kRecordSize + name_length + extra_length;
    for (std::size_t field = extra_end - extra_length; field + 4 <= extra_end;) {
      const std::size_t length = get16(zip, field + 2);
      if (length > extra_end - field - 4) break;
      if (get16(zip, field) == kZip64Extra) {
        directory.zip64 = true;
        if (!read_zip64_field(zip, at, field, length, entry)) return damaged();
      } else if (get16(zip, field) == kUnicodePathExtra) {
        entry.unicode_name = unicode_path(zip, field, length, entry.name);
      }
      field += 4 + length;
    }
    directory.entries.push_back(std::move(entry));
    at += directory.entries.back().record_size;
    directory.directory_end = at;
  }
  return directory;
}

platform::Result<DataSpan> entry_data(std::span<const std::uint8_t> zip,
                                      const ZipDirectory& directory, const ZipEntryRecord& entry) {
  const auto truncated = [] { return platform::Failure("Truncated ZIP file data"); };
  const std::uint64_t header = entry.local_offset;
  if (header + kLocalSize > directory.directory_offset || get32(zip, header) != kLocalHeader) {
    return truncated();
  }
  const std::uint64_t begin =
      header + kLocalSize + get16(zip, header + 26) + get16(zip, header + 28);
  if (begin > directory.directory_offset ||
      entry.compressed_size > directory.directory_offset - begin) {
    return truncated();
  }
  const std::uint64_t end = begin + entry.compressed_size;
  return DataSpan{static_cast<std::size_t>(begin), static_cast<std::size_t>(end)};
}

}  // namespace emulation
