#include "emulation/zip_directory.hpp"

namespace emulation {

namespace {

constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint32_t kDirectoryHeader = 0x02014b50;
constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kRecordSize = 46;
constexpr std::size_t kLocalSize = 30;

std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
         (std::uint32_t{b[at + 3]} << 24);
}
std::uint16_t get16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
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
  const std::uint16_t count = get16(zip, eocd + 10);
  const std::uint32_t size = get32(zip, eocd + 12);
  const std::uint32_t offset = get32(zip, eocd + 16);
  if ((eocd >= 20 && get32(zip, eocd - 20) == kZip64Locator) || count == 0xffff ||
      size == 0xffffffff || offset == 0xffffffff) {
    directory.zip64 = true;
    return directory;
  }
  if (std::uint64_t{offset} + size > eocd) return platform::Failure("damaged central directory");
  directory.directory_offset = offset;
  std::size_t at = offset;
  for (std::uint16_t i = 0; i < count; ++i) {
    if (at + kRecordSize > eocd || get32(zip, at) != kDirectoryHeader) {
      return platform::Failure("damaged central directory");
    }
    const std::size_t name_length = get16(zip, at + 28);
    const std::size_t extra_length = get16(zip, at + 30);
    const std::size_t comment_length = get16(zip, at + 32);
    std::size_t extra = at + kRecordSize + name_length;
    const std::size_t extra_end = extra + extra_length;
    if (extra_end + comment_length > eocd) return platform::Failure("damaged central directory");
    while (extra + 4 <= extra_end) {
      if (get16(zip, extra) == kZip64Extra) {
        directory.zip64 = true;
        directory.entries.clear();
        return directory;
      }
      extra += 4 + get16(zip, extra + 2);
    }
    ZipEntryRecord entry;
    entry.name.assign(reinterpret_cast<const char*>(zip.data() + at + kRecordSize), name_length);
    entry.flags = get16(zip, at + 8);
    entry.method = get16(zip, at + 10);
    entry.crc = get32(zip, at + 16);
    entry.compressed_size = get32(zip, at + 20);
    entry.size = get32(zip, at + 24);
    entry.local_offset = get32(zip, at + 42);
    entry.record_offset = at;
    entry.record_size = extra_end + comment_length - at;
    directory.entries.push_back(std::move(entry));
    at = extra_end + comment_length;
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
  const std::uint64_t end = begin + entry.compressed_size;
  if (end > directory.directory_offset) return truncated();
  return DataSpan{static_cast<std::size_t>(begin), static_cast<std::size_t>(end)};
}

}  // namespace emulation
