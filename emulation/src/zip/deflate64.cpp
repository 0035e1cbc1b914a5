#include "emulation/deflate64.hpp"

#include <fcntl.h>
#include <unarr.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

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
std::uint16_t get16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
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
  return std::unexpected(Deflate64Failure{platform::to_utf8_lossy(entry.name), std::move(reason)});
}

std::expected<std::vector<std::uint8_t>, Deflate64Failure> decode(ar_archive* archive,
                                                                  const ZipEntryRecord& entry) {
  if (!ar_parse_entry_at(archive, static_cast<off64_t>(entry.record_offset)) ||
      ar_entry_get_offset(archive) != static_cast<off64_t>(entry.record_offset)) {
    return entry_failure(entry, "ZIP Deflate64 entry cannot be read");
  }
  std::vector<std::uint8_t> data(entry.size);
  if (!ar_entry_uncompress(archive, data.data(), data.size())) {
    return entry_failure(
        entry, "ZIP Deflate64 data is damaged: it does not inflate to its recorded size and CRC");
  }
  return data;
}

}  // namespace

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
      order.empty() ? directory.directory_offset : entries[order.front()].local_offset;
  out.insert(out.end(), zip.begin(), zip.begin() + std::min(first, directory.directory_offset));

  std::vector<std::uint32_t> new_offset(entries.size(), 0);
  for (std::size_t k = 0; k < order.size(); ++k) {
    const auto& entry = entries[order[k]];
    // Two records naming one local header share its copy.
    if (k > 0 && entries[order[k - 1]].local_offset == entry.local_offset) {
      new_offset[order[k]] = new_offset[order[k - 1]];
      continue;
    }
    if (out.size() > 0xffffffffu) break;  // refused below
    new_offset[order[k]] = static_cast<std::uint32_t>(out.size());
    std::size_t next = directory.directory_offset;
    for (std::size_t j = k + 1; j < order.size(); ++j) {
      if (entries[order[j]].local_offset != entry.local_offset) {
        next = entries[order[j]].local_offset;
        break;
      }
    }
    if (entry.method != kMethodDeflate64) {
      if (entry.local_offset < next)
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
    put16(out, header + 6,
          static_cast<std::uint16_t>(get16(zip, entry.local_offset + 6) & ~kDroppedFlags));
    put16(out, header + 8, kMethodStored);
    put32(out, header + 14, entry.crc);
    put32(out, header + 18, entry.size);
    put32(out, header + 22, entry.size);
    out.insert(out.end(), data->begin(), data->end());
  }

  const std::size_t directory_start = out.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    const std::size_t record = out.size();
    out.insert(out.end(), zip.begin() + entry.record_offset,
               zip.begin() + entry.record_offset + entry.record_size);
    put32(out, record + 42, new_offset[i]);
    if (entry.method == kMethodDeflate64) {
      put16(out, record + 8, static_cast<std::uint16_t>(entry.flags & ~kDroppedFlags));
      put16(out, record + 10, kMethodStored);
      put32(out, record + 20, entry.size);
    }
  }
  const std::size_t end = out.size();
  // Stored, the entries may no longer fit the 32-bit offsets of an archive without ZIP64 records.
  if (end > 0xffffffffu) {
    return std::unexpected(
        Deflate64Failure{"", "the archive is too large once its Deflate64 entries are stored"});
  }
  out.insert(out.end(), zip.begin() + directory.end_offset, zip.end());
  put32(out, end + 12, static_cast<std::uint32_t>(end - directory_start));
  put32(out, end + 16, static_cast<std::uint32_t>(directory_start));
  return out;
}

}  // namespace emulation
