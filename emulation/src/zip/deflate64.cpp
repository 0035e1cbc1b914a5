#include "emulation/deflate64.hpp"

#include <fcntl.h>
#include <unarr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "platform/unique_fd.hpp"
#include "platform/utf8.hpp"

namespace emulation {

namespace {

// Bit 3: sizes in a data descriptor after the data; bits 1-2: compression options.
constexpr std::uint16_t kDroppedFlags = 0x0008 | 0x0006;

struct StreamCloser {
  void operator()(ar_stream* s) const { ar_close(s); }
};
struct ArchiveCloser {
  void operator()(ar_archive* a) const { ar_close_archive(a); }
};

void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put64(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t get16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{get16(b, at)} | (std::uint32_t{get16(b, at + 2)} << 16);
}

constexpr std::uint32_t kInZip64 = 0xffffffff;
constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr const char* kTooLarge =
    "the archive is too large once its Deflate64 entries are stored (it has no ZIP64 field for "
    "the new size or place)";

// Writes a size or place into the 32-bit field at `record + field`, or into the ZIP64 field that
// holds it instead (`zip64_at`, from the record's start; 0: none). The 32-bit field that is read
// from the ZIP64 field keeps saying so. False when the value needs a ZIP64 field there is not.
bool put_size(std::vector<std::uint8_t>& b, std::size_t record, std::size_t field,
              std::size_t zip64_at, std::uint64_t value) {
  if (zip64_at != 0) {
    put64(b, record + zip64_at, value);
    return true;
  }
  if (get32(b, record + field) == kInZip64 || value >= kInZip64) return false;
  put32(b, record + field, static_cast<std::uint32_t>(value));
  return true;
}

// Sets both sizes of a stored entry's local header: in its ZIP64 field when it has one (which
// then holds both, as in every local header), else in the header itself.
bool put_local_sizes(std::vector<std::uint8_t>& b, std::size_t header, std::uint64_t size) {
  const std::size_t name_length = get16(b, header + 26);
  const std::size_t extra_end = header + 30 + name_length + get16(b, header + 28);
  for (std::size_t field = header + 30 + name_length; field + 4 <= extra_end;) {
    const std::size_t length = get16(b, field + 2);
    if (length > extra_end - field - 4) break;
    if (get16(b, field) == kZip64Extra && length >= 16) {
      put64(b, field + 4, size);
      put64(b, field + 12, size);
      put32(b, header + 18, kInZip64);
      put32(b, header + 22, kInZip64);
      return true;
    }
    field += 4 + length;
  }
  if (size >= kInZip64) return false;
  put32(b, header + 18, static_cast<std::uint32_t>(size));
  put32(b, header + 22, static_cast<std::uint32_t>(size));
  return true;
}

// Standard error goes to /dev/null for as long as this lives.
class QuietStandardError {
 public:
  QuietStandardError() : saved_(dup(STDERR_FILENO)) {
    platform::UniqueFd null(open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (saved_.get() >= 0 && null.get() >= 0) dup2(null.get(), STDERR_FILENO);
  }
  ~QuietStandardError() {
    if (saved_.get() >= 0) dup2(saved_.get(), STDERR_FILENO);
  }
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;

 private:
  platform::UniqueFd saved_;
};

std::unexpected<Deflate64Failure> entry_failure(const ZipEntryRecord& entry, std::string reason) {
  return std::unexpected(
      Deflate64Failure{platform::to_utf8_lossy(entry.text_name()), std::move(reason)});
}

std::expected<std::vector<std::uint8_t>, Deflate64Failure> decode(ar_archive* archive,
                                                                  const ZipEntryRecord& entry) {
  if (!ar_parse_entry_at(archive, static_cast<off64_t>(entry.record_offset)) ||
      ar_entry_get_offset(archive) != static_cast<off64_t>(entry.record_offset)) {
    return entry_failure(entry, "ZIP Deflate64 entry cannot be read");
  }
  std::vector<std::uint8_t> data;
  try {
    data.resize(entry.size);
  } catch (const std::exception&) {
    return entry_failure(entry, "ZIP Deflate64 entry is too large to be read");
  }
  if (!ar_entry_uncompress(archive, data.data(), data.size())) {
    return entry_failure(
        entry, "ZIP Deflate64 data is damaged: it does not inflate to its recorded size and CRC");
  }
  return data;
}

}  // namespace

bool can_decode_deflate64() { return true; }

bool has_deflate64_entries(const ZipDirectory& directory) {
  return std::any_of(directory.entries.begin(), directory.entries.end(),
                     [](const ZipEntryRecord& e) { return e.method == kMethodDeflate64; });
}

std::expected<std::vector<std::uint8_t>, Deflate64Failure> store_deflate64_entries(
    std::span<const std::uint8_t> zip, const ZipDirectory& directory) {
  const QuietStandardError quiet;
  std::unique_ptr<ar_stream, StreamCloser> stream(ar_open_memory(zip.data(), zip.size()));
  std::unique_ptr<ar_archive, ArchiveCloser> archive(
      stream ? ar_open_zip_archive(stream.get(), false) : nullptr);
  if (!archive) return std::unexpected(Deflate64Failure{"", "Couldn't read pkzip signature."});

  const auto& entries = directory.entries;
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return entries[a].local_offset < entries[b].local_offset;
  });

  std::vector<std::uint8_t> out;
  out.reserve(zip.size());
  // Whatever stands before the first entry (a self-extracting stub) stays in front.
  const std::size_t first =
      order.empty() ? directory.directory_offset
                    : static_cast<std::size_t>(std::min<std::uint64_t>(
                          entries[order.front()].local_offset, directory.directory_offset));
  out.insert(out.end(), zip.begin(), zip.begin() + first);

  std::vector<std::uint64_t> new_offset(entries.size(), 0);
  for (std::size_t k = 0; k < order.size(); ++k) {
    const auto& entry = entries[order[k]];
    // Two records naming one local header share its copy.
    if (k > 0 && entries[order[k - 1]].local_offset == entry.local_offset) {
      new_offset[order[k]] = new_offset[order[k - 1]];
      continue;
    }
    new_offset[order[k]] = out.size();
    std::uint64_t next = directory.directory_offset;
    for (std::size_t j = k + 1; j < order.size(); ++j) {
      if (entries[order[j]].local_offset != entry.local_offset) {
        next = entries[order[j]].local_offset;
        break;
      }
    }
    if (entry.method != kMethodDeflate64) {
      if (entry.local_offset < next && next <= directory.directory_offset)
        out.insert(out.end(), zip.begin() + entry.local_offset, zip.begin() + next);
      continue;
    }
    auto span = entry_data(zip, directory, entry);
    if (!span) return entry_failure(entry, span.error());
    if (entry.encrypted()) return entry_failure(entry, "Passphrase required for this entry");
    auto data = decode(archive.get(), entry);
    if (!data) return std::unexpected(std::move(data.error()));
    const std::size_t header = out.size();
    out.insert(out.end(), zip.begin() + entry.local_offset, zip.begin() + span->begin);
    // Stored, its sizes are known before its data: no data descriptor follows it any more.
    put16(out, header + 6,
          static_cast<std::uint16_t>(get16(zip, entry.local_offset + 6) & ~kDroppedFlags));
    put16(out, header + 8, kMethodStored);
    put32(out, header + 14, entry.crc);
    if (!put_local_sizes(out, header, entry.size)) return entry_failure(entry, kTooLarge);
    out.insert(out.end(), data->begin(), data->end());
  }

  const std::size_t directory_start = out.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    const std::size_t record = out.size();
    out.insert(out.end(), zip.begin() + entry.record_offset,
               zip.begin() + entry.record_offset + entry.record_size);
    if (!put_size(out, record, 42, entry.zip64_local_offset_at, new_offset[i]))
      return entry_failure(entry, kTooLarge);
    if (entry.method == kMethodDeflate64) {
      put16(out, record + 8, static_cast<std::uint16_t>(entry.flags & ~kDroppedFlags));
      put16(out, record + 10, kMethodStored);
      if (!put_size(out, record, 20, entry.zip64_compressed_size_at, entry.size))
        return entry_failure(entry, kTooLarge);
    }
  }
  const std::size_t directory_end = out.size();
  // The end records (a ZIP64 one and its locator included) follow, with the directory's new place.
  out.insert(out.end(), zip.begin() + directory.directory_end, zip.end());
  const auto moved = [&](std::size_t at) { return at - directory.directory_end + directory_end; };
  const std::uint64_t directory_size = directory_end - directory_start;
  if (directory.zip64_end_offset) {
    const std::size_t end64 = moved(*directory.zip64_end_offset);
    put64(out, end64 + 40, directory_size);
    put64(out, end64 + 48, directory_start);
    put64(out, moved(directory.end_offset) - 20 + 8, end64);
  }
  const std::size_t end = moved(directory.end_offset);
  using Field = std::pair<std::size_t, std::uint64_t>;
  for (const auto& [field, value] : {Field{12, directory_size}, Field{16, directory_start}}) {
    // A ZIP64 end record holds what does not fit, and what its 32-bit field already left to it.
    if (directory.zip64_end_offset && (value >= kInZip64 || get32(out, end + field) == kInZip64)) {
      put32(out, end + field, kInZip64);
    } else if (!put_size(out, end, field, 0, value)) {
      return std::unexpected(Deflate64Failure{"", kTooLarge});
    }
  }
  return out;
}

}  // namespace emulation
