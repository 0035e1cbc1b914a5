// Small ZIP archives built inside tests, with libarchive's writer or byte by byte, and attribute
// helpers.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sys/xattr.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/xattr_names.hpp"

namespace testing_support {

struct ZipEntry {
  enum Kind { kFile, kFolder, kLink };
  std::string name;  // folders end with "/"
  Kind kind = kFile;
  std::string data;  // file contents, or the link's target
  unsigned perm = 0644;
};

inline std::vector<std::uint8_t> make_zip(const std::vector<ZipEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_set_bytes_in_last_block(a, 1);
  std::vector<std::uint8_t> buffer(1 << 20);
  size_t used = 0;
  if (archive_write_open_memory(a, buffer.data(), buffer.size(), &used) != ARCHIVE_OK) {
    throw std::runtime_error("zip open failed");
  }
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_mtime(entry, 1700000000, 0);
    const unsigned type = e.kind == ZipEntry::kFolder ? AE_IFDIR
                          : e.kind == ZipEntry::kLink ? AE_IFLNK
                                                      : AE_IFREG;
    archive_entry_set_mode(entry, type | e.perm);
    if (e.kind == ZipEntry::kLink) archive_entry_set_symlink(entry, e.data.c_str());
    archive_entry_set_size(entry,
                           e.kind == ZipEntry::kFile ? static_cast<la_int64_t>(e.data.size()) : 0);
    if (archive_write_header(a, entry) != ARCHIVE_OK)
      throw std::runtime_error(archive_error_string(a));
    if (e.kind == ZipEntry::kFile && !e.data.empty())
      archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  buffer.resize(used);
  return buffer;
}

// An entry of an archive laid out byte by byte (`raw_zip`), for what libarchive's writer does not
// write: names with or without the UTF-8 flag or with a Unicode path field, Deflate64 entries,
// and the data descriptors and ZIP64 records of a writer that streams.
struct RawEntry {
  std::string name;  // the name's bytes as stored; a folder's ends with "/"
  std::string data;
  std::uint16_t method = 0;  // 0 stored, 8 Deflate, 9 Deflate64
  // The data compressed with `method`; left empty, stored blocks, which both Deflate and
  // Deflate64 read.
  std::string compressed;
  bool utf8_flag = false;                   // general purpose bit 11
  std::optional<std::string> unicode_path;  // a Unicode path field (0x7075) with this name
  unsigned mode = 0100644;
};

inline RawEntry raw_folder(std::string name) {
  RawEntry e;
  e.name = std::move(name);
  e.mode = 040755;
  return e;
}

inline RawEntry raw_file(std::string name, std::string data, std::uint16_t method = 0,
                         std::string compressed = {}, unsigned mode = 0100644) {
  RawEntry e;
  e.name = std::move(name);
  e.data = std::move(data);
  e.method = method;
  e.compressed = std::move(compressed);
  e.mode = mode;
  return e;
}

struct RawLayout {
  // Sizes and CRC after each file's data (bit 3), the local header holding none of them.
  bool data_descriptors = false;
  // ZIP64 fields in every header, 64-bit sizes in the descriptors, a ZIP64 end record.
  bool zip64 = false;
};

namespace raw_zip_detail {

inline void put(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// `data` as Deflate stored blocks.
inline std::string stored_blocks(const std::string& data) {
  std::string out;
  std::size_t at = 0;
  do {
    const std::size_t n = std::min<std::size_t>(data.size() - at, 65535);
    out.push_back(at + n == data.size() ? 1 : 0);
    put(out, n, 2);
    put(out, ~n & 0xffff, 2);
    out.append(data, at, n);
    at += n;
  } while (at < data.size());
  return out;
}

}  // namespace raw_zip_detail

inline std::vector<std::uint8_t> raw_zip(const std::vector<RawEntry>& entries,
                                         RawLayout layout = {}) {
  using raw_zip_detail::put;
  std::string out, directory;
  const std::uint64_t in_zip64 = 0xffffffff;
  for (const auto& e : entries) {
    const std::uint64_t offset = out.size();
    const std::string compressed =
        e.method == 0
            ? e.data
            : (e.compressed.empty() ? raw_zip_detail::stored_blocks(e.data) : e.compressed);
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    const bool folder = e.name.ends_with('/');
    const bool descriptor = layout.data_descriptors && !folder;
    const std::uint16_t flags = (descriptor ? 0x0008 : 0) | (e.utf8_flag ? 0x0800 : 0);
    const std::uint16_t version = layout.zip64 ? 45 : 20;
    std::string unicode;
    if (e.unicode_path) {
      put(unicode, 0x7075, 2);
      put(unicode, 5 + e.unicode_path->size(), 2);
      unicode.push_back(1);
      put(unicode,
          crc32(0, reinterpret_cast<const Bytef*>(e.name.data()), static_cast<uInt>(e.name.size())),
          4);
      unicode += *e.unicode_path;
    }

    std::string local_extra = unicode;
    if (layout.zip64) {
      put(local_extra, 0x0001, 2);
      put(local_extra, 16, 2);
      put(local_extra, descriptor ? 0 : e.data.size(), 8);
      put(local_extra, descriptor ? 0 : compressed.size(), 8);
    }
    put(out, 0x04034b50, 4);
    put(out, version, 2);
    put(out, flags, 2);
    put(out, e.method, 2);
    put(out, 0, 4);  // time and date
    put(out, descriptor ? 0 : crc, 4);
    put(out, layout.zip64 ? in_zip64 : descriptor ? 0 : compressed.size(), 4);
    put(out, layout.zip64 ? in_zip64 : descriptor ? 0 : e.data.size(), 4);
    put(out, e.name.size(), 2);
    put(out, local_extra.size(), 2);
    out += e.name + local_extra + compressed;
    if (descriptor) {
      put(out, 0x08074b50, 4);
      put(out, crc, 4);
      put(out, compressed.size(), layout.zip64 ? 8 : 4);
      put(out, e.data.size(), layout.zip64 ? 8 : 4);
    }

    std::string extra = unicode;
    if (layout.zip64) {
      put(extra, 0x0001, 2);
      put(extra, 24, 2);
      put(extra, e.data.size(), 8);
      put(extra, compressed.size(), 8);
      put(extra, offset, 8);
    }
    put(directory, 0x02014b50, 4);
    put(directory, 0x0300 | version, 2);  // made on Unix
    put(directory, version, 2);
    put(directory, flags, 2);
    put(directory, e.method, 2);
    put(directory, 0, 4);
    put(directory, crc, 4);
    put(directory, layout.zip64 ? in_zip64 : compressed.size(), 4);
    put(directory, layout.zip64 ? in_zip64 : e.data.size(), 4);
    put(directory, e.name.size(), 2);
    put(directory, extra.size(), 2);
    put(directory, 0, 6);  // comment length, disk, internal attributes
    put(directory, std::uint64_t{e.mode} << 16, 4);
    put(directory, layout.zip64 ? in_zip64 : offset, 4);
    directory += e.name + extra;
  }
  const std::uint64_t directory_offset = out.size();
  out += directory;
  if (layout.zip64) {
    const std::uint64_t end64 = out.size();
    put(out, 0x06064b50, 4);
    put(out, 44, 8);
    put(out, 45, 2);
    put(out, 45, 2);
    put(out, 0, 8);  // this disk, the directory's disk
    put(out, entries.size(), 8);
    put(out, entries.size(), 8);
    put(out, directory.size(), 8);
    put(out, directory_offset, 8);
    put(out, 0x07064b50, 4);
    put(out, 0, 4);
    put(out, end64, 8);
    put(out, 1, 4);
  }
  put(out, 0x06054b50, 4);
  put(out, 0, 4);
  put(out, layout.zip64 ? 0xffff : entries.size(), 2);
  put(out, layout.zip64 ? 0xffff : entries.size(), 2);
  put(out, layout.zip64 ? in_zip64 : directory.size(), 4);
  put(out, layout.zip64 ? in_zip64 : directory_offset, 4);
  put(out, 0, 2);
  return {out.begin(), out.end()};
}

inline std::string as_string(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// The value of a macOS-named attribute on a path (the path itself, not a link's target).
inline std::optional<std::string> get_xattr(const std::filesystem::path& p,
                                            const std::string& mac_name) {
  const std::string native = platform::native_xattr_name(mac_name);
  char value[65536];
  const ssize_t n = lgetxattr(p.c_str(), native.c_str(), value, sizeof value);
  if (n < 0) return std::nullopt;
  return std::string(value, static_cast<std::size_t>(n));
}

inline void set_xattr(const std::filesystem::path& p, const std::string& mac_name,
                      const std::string& value) {
  const std::string native = platform::native_xattr_name(mac_name);
  if (lsetxattr(p.c_str(), native.c_str(), value.data(), value.size(), 0) != 0) {
    throw std::runtime_error("setxattr failed on " + p.string());
  }
}

}  // namespace testing_support
