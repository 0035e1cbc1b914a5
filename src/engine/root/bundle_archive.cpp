#include "engine/root/bundle_archive.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "emulation/zip_directory.hpp"
#include "platform/block_file.hpp"

namespace harmoloom::root {

namespace {

constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kZip64End = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::size_t kLocalOffsetField = 42;
constexpr std::uint64_t k32 = 0xffffffff;

void put16(std::vector<std::uint8_t>& out, std::uint64_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint64_t v) {
  put16(out, v & 0xffff);
  put16(out, (v >> 16) & 0xffff);
}
void put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  put32(out, v & k32);
  put32(out, v >> 32);
}
void patch32(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void patch64(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The bundle's items, and the companions the unpacking applies to them: sequestered under
// "__MACOSX/" or beside the bundle's own folder.
bool belongs_to(std::string_view entry, std::string_view name) {
  const auto within = [&](std::string_view prefix) {
    return entry.size() >= prefix.size() + name.size() && entry.starts_with(prefix) &&
           entry.substr(prefix.size(), name.size()) == name &&
           (entry.size() == prefix.size() + name.size() ||
            entry[prefix.size() + name.size()] == '/');
  };
  return within("") || within("__MACOSX/") || entry == "._" + std::string(name) ||
         entry == "__MACOSX/._" + std::string(name);
}

// Writes the payload's bytes through a buffer of this process's own: writing straight from the
// payload's file mapping makes the kernel fault its pages in one by one inside each write, which
// takes two to six times as long for a large bundle.
class ArchiveWriter {
 public:
  explicit ArchiveWriter(int fd) : fd_(fd), buffer_(kSize) {}

  // Queues `bytes`; a run that continues the last one is written with it. The last bytes are
  // written at once: they need not outlive the call.
  Result<> add(std::span<const std::uint8_t> bytes, bool last) {
    if (!run_.empty() && run_.data() + run_.size() == bytes.data()) {
      run_ = {run_.data(), run_.size() + bytes.size()};
    } else {
      if (auto flushed = flush(); !flushed) return flushed;
      run_ = bytes;
    }
    return last ? flush() : Result<>{};
  }

  Result<> flush() {
    for (std::size_t at = 0; at < run_.size(); at += kSize) {
      const std::size_t n = std::min(kSize, run_.size() - at);
      std::copy_n(run_.data() + at, n, buffer_.data());
      if (auto ok = platform::write_all(fd_, {buffer_.data(), n}); !ok)
        return Failure(os_error("Could not write the bundle's archive: ", ok.error().code));
    }
    run_ = {};
    return {};
  }

 private:
  static constexpr std::size_t kSize = 256 * 1024;
  int fd_;
  std::vector<std::uint8_t> buffer_;
  std::span<const std::uint8_t> run_;
};

Failure damaged(const std::string& why) {
  return Failure(Error(ErrorKind::damaged_payload, "The installer's payload is damaged: " + why));
}

}  // namespace

namespace {

// Hands the bundle's archive to `add` in order: its entries' local parts, then the directory
// (`last`, in a buffer that ends with the call).
template <typename Add>
Result<> assemble(std::span<const std::uint8_t> payload, std::string_view name, Add&& add) {
  auto directory = emulation::read_zip_directory(payload);
  if (!directory) return damaged(directory.error());
  // Each entry's local part runs to the next entry's local header, or to the directory.
  std::vector<std::uint64_t> starts;
  for (const auto& e : directory->entries) starts.push_back(e.local_offset);
  std::sort(starts.begin(), starts.end());
  std::vector<std::uint8_t> records;
  std::uint64_t written = 0, count = 0;
  for (const auto& e : directory->entries) {
    if (!belongs_to(e.name, name)) continue;
    const auto next = std::upper_bound(starts.begin(), starts.end(), e.local_offset);
    const std::uint64_t end = next == starts.end() ? directory->directory_offset : *next;
    if (end > payload.size() || e.local_offset > end) return damaged("an entry lies outside it");
    if (e.record_offset + e.record_size > payload.size())
      return damaged("its directory lies outside it");
    const auto local = payload.subspan(e.local_offset, end - e.local_offset);
    if (auto ok = add(local, false); !ok) return ok;
    const std::size_t at = records.size();
    records.insert(records.end(), payload.begin() + static_cast<std::ptrdiff_t>(e.record_offset),
                   payload.begin() + static_cast<std::ptrdiff_t>(e.record_offset + e.record_size));
    // Offsets only shrink, so each fits where the payload kept the old one.
    if (e.zip64_local_offset_at != 0) {
      patch64(records, at + e.zip64_local_offset_at, written);
    } else {
      patch32(records, at + kLocalOffsetField, written);
    }
    written += local.size();
    ++count;
  }
  if (count == 0) return damaged("it holds nothing of " + std::string(name));
  const std::uint64_t directory_at = written, directory_size = records.size();
  std::vector<std::uint8_t> tail = std::move(records);
  const bool zip64 = count >= 0xffff || directory_at >= k32 || directory_size >= k32;
  if (zip64) {
    const std::uint64_t end_at = directory_at + directory_size;
    put32(tail, kZip64End);
    put64(tail, 44);
    put16(tail, 45);
    put16(tail, 45);
    put32(tail, 0);
    put32(tail, 0);
    put64(tail, count);
    put64(tail, count);
    put64(tail, directory_size);
    put64(tail, directory_at);
    put32(tail, kZip64Locator);
    put32(tail, 0);
    put64(tail, end_at);
    put32(tail, 1);
  }
  put32(tail, kEndOfDirectory);
  put16(tail, 0);
  put16(tail, 0);
  put16(tail, std::min<std::uint64_t>(count, 0xffff));
  put16(tail, std::min<std::uint64_t>(count, 0xffff));
  put32(tail, std::min<std::uint64_t>(directory_size, k32));
  put32(tail, std::min<std::uint64_t>(directory_at, k32));
  put16(tail, 0);
  return add(std::span<const std::uint8_t>(tail), true);
}

}  // namespace

Result<> write_bundle_archive(int fd, std::span<const std::uint8_t> payload,
                              std::string_view name) {
  ArchiveWriter out(fd);
  return assemble(payload, name, [&](auto bytes, bool last) { return out.add(bytes, last); });
}

Result<std::uint64_t> bundle_archive_bytes(std::span<const std::uint8_t> payload,
                                           std::string_view name) {
  std::uint64_t bytes = 0;
  auto counted = assemble(payload, name, [&](std::span<const std::uint8_t> part, bool) -> Result<> {
    bytes += part.size();
    return {};
  });
  if (!counted) return Failure(counted.error());
  return bytes;
}

std::vector<StoredFile> stored_files_of(std::span<const std::uint8_t> payload,
                                        std::string_view name, std::uint64_t minimum) {
  std::vector<StoredFile> files;
  auto directory = emulation::read_zip_directory(payload);
  if (!directory) return files;
  const std::string prefix = std::string(name) + "/";
  std::map<std::string, std::span<const std::uint8_t>, std::less<>> last;
  for (const auto& e : directory->entries) {
    const std::string& entry = e.text_name();
    if (!entry.starts_with(prefix) || entry.size() == prefix.size() || entry.ends_with('/'))
      continue;
    const std::string path = entry.substr(prefix.size());
    auto data = emulation::entry_data(payload, *directory, e);
    if (e.method != emulation::kMethodStored || e.encrypted() || !data ||
        e.compressed_size != e.size || e.size < minimum) {
      last.erase(path);
      continue;
    }
    last[path] = payload.subspan(data->begin, data->end - data->begin);
  }
  for (auto& [path, bytes] : last) files.push_back({path, bytes});
  return files;
}

}  // namespace harmoloom::root
