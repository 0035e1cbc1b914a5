// Small ZIP archives built inside tests with libarchive's writer, and attribute helpers.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sys/xattr.h>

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
