#include "check.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "emulation/deflate64.hpp"
#include "emulation/zip_directory.hpp"
#include "engine/bundle_version.hpp"
#include "engine/digest.hpp"
#include "engine/formats.hpp"
#include "engine/sha256.hpp"
#include "manifest.hpp"
#include "packer.hpp"
#include "platform/archive_names.hpp"
#include "platform/utf8.hpp"

namespace pack {

namespace {

// An Info.plist is a few kilobytes; a larger entry of that name says no version.
constexpr la_int64_t kLargestInfoPlist = 1 << 20;

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

std::string shown(const std::string& name) {
  return "entry '" + platform::to_utf8_lossy(name) + "'";
}

// What the installer's unpacking can take of each entry, from the central directory alone: the
// methods the system's tool reads on macOS (stored, Deflate, Deflate64), no encryption, and data
// that lies within the archive.
platform::Result<> check_entries(std::span<const std::uint8_t> zip,
                                 const emulation::ZipDirectory& directory) {
  for (const auto& entry : directory.entries) {
    if (entry.encrypted()) return platform::Failure(shown(entry.text_name()) + " is encrypted");
    if (entry.method != emulation::kMethodStored && entry.method != emulation::kMethodDeflate &&
        entry.method != emulation::kMethodDeflate64) {
      return platform::Failure(shown(entry.text_name()) + " uses compression method " +
                               std::to_string(entry.method) +
                               "; accepted are stored (0), Deflate (8) and Deflate64 (9)");
    }
    if (!emulation::entry_data(zip, directory, entry))
      return platform::Failure(shown(entry.text_name()) + " is truncated");
  }
  return {};
}

}  // namespace

platform::Result<std::string> check_payload(const std::string& zip_path) {
  std::ifstream in(zip_path, std::ios::binary);
  if (!in) return platform::Failure("cannot open the file");
  const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in),
                                       std::istreambuf_iterator<char>()};
  auto directory = emulation::read_zip_directory(file);
  if (!directory) return platform::Failure(directory.error());
  if (directory->zip64) return platform::Failure("it uses ZIP64 records");
  if (auto entries = check_entries(file, *directory); !entries)
    return platform::Failure(entries.error());

  // Every entry's data is read, and with it its CRC checked, the way the unpacking tool reads it:
  // Deflate64 entries through the stored copy it makes of them, the rest with libarchive.
  std::vector<std::uint8_t> stored;
  if (emulation::has_deflate64_entries(*directory)) {
    auto copy = emulation::store_deflate64_entries(file, *directory);
    if (!copy) {
      const auto& [entry, reason] = copy.error();
      return platform::Failure(entry.empty() ? reason
                                             : shown(entry) + " cannot be read: " + reason);
    }
    stored = std::move(*copy);
  }
  const std::vector<std::uint8_t>& zip = stored.empty() ? file : stored;

  const platform::Utf8ArchiveNames utf8_names;
  std::unique_ptr<archive, ReadDeleter> a(archive_read_new());
  archive_read_support_format_zip_seekable(a.get());
  if (archive_read_open_memory(a.get(), zip.data(), zip.size()) != ARCHIVE_OK) {
    return platform::Failure(std::string("not a readable ZIP archive: ") +
                             archive_error_string(a.get()));
  }
  std::map<std::string, la_int64_t> bundles;  // bundle name -> size of its executable (-1: none)
  std::map<std::string, la_int64_t> files;
  // Bundle name -> the version its Contents/Info.plist says (the last entry of that name, as on
  // disk). The installer cannot read a Deflate64 entry itself, and takes the version from here.
  std::map<std::string, std::optional<std::string>> versions;
  ManifestBuilder manifest;
  archive_entry* entry = nullptr;
  for (std::size_t index = 0;; ++index) {
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN)
      return platform::Failure(std::string("damaged entry: ") + archive_error_string(a.get()));
    const auto read_name = platform::archive_name_utf8(archive_entry_pathname_utf8(entry),
                                                       archive_entry_pathname(entry));
    if (!read_name) {
      const char* stored = archive_entry_pathname(entry);
      return platform::Failure(
          "entry " + std::to_string(index) +
          (stored ? " ('" + platform::to_utf8_lossy(stored) + "')" : std::string()) + ": " +
          std::string(platform::kUnreadableArchiveName));
    }
    const std::string name(*read_name);
    const auto type = archive_entry_filetype(entry);
    const bool companion =
        type == AE_IFREG && ManifestBuilder::may_be_companion(name, archive_entry_size(entry));
    const std::string top = name.substr(0, name.find('/'));
    const bool info_plist = type == AE_IFREG && name.substr(top.size()) == "/Contents/Info.plist" &&
                            !top.starts_with("._") && harmoloom::format_of_bundle_name(top) &&
                            archive_entry_size(entry) <= kLargestInfoPlist;
    harmoloom::Sha256 sha;
    std::vector<std::uint8_t> held;
    for (;;) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      const int rr = archive_read_data_block(a.get(), &block, &size, &offset);
      if (rr == ARCHIVE_EOF) break;
      if (rr != ARCHIVE_OK) {
        // Some of libarchive's texts end in a line feed of their own.
        const char* text = archive_error_string(a.get());
        std::string reason = text ? text : "unknown error";
        while (reason.ends_with('\n')) reason.pop_back();
        return platform::Failure(shown(name) + " cannot be read: " + reason);
      }
      const std::span bytes(static_cast<const std::uint8_t*>(block), size);
      sha.update(bytes);
      if (companion || info_plist) held.insert(held.end(), bytes.begin(), bytes.end());
    }
    if (info_plist) {
      versions[top] = harmoloom::short_version_in_plist(held);
      held.clear();
    }
    const unsigned mode = archive_entry_perm(entry);
    if (type == AE_IFDIR) {
      manifest.add(name, harmoloom::EntryType::directory, mode, {});
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink_utf8(entry);
      if (!target) target = archive_entry_symlink(entry);
      manifest.add(name, harmoloom::EntryType::link, mode, target ? target : "");
    } else if (type == AE_IFREG) {
      manifest.add(name, harmoloom::EntryType::file, mode, harmoloom::hex_of(sha.finish()),
                   std::move(held));
    }
    // An AppleDouble companion ("._NAME") is the metadata of its item, never a bundle itself.
    if (!top.starts_with("._") && top != "__MACOSX" && harmoloom::format_of_bundle_name(top))
      bundles.emplace(top, -1);
    if (archive_entry_filetype(entry) == AE_IFREG) files[name] = archive_entry_size(entry);
  }
  if (bundles.empty()) {
    // Every suffix the installer knows, so that a format added to the table is named here too.
    const auto formats = harmoloom::plugin_formats();
    std::string suffixes;
    for (std::size_t i = 0; i < formats.size(); ++i) {
      suffixes += (i == 0 ? "" : i + 1 == formats.size() ? " or " : ", ");
      suffixes += formats[i].suffix;
    }
    return platform::Failure("it holds no " + suffixes + " bundle at its top level");
  }
  // The installer puts one bundle of each format in place and records it by its format.
  for (const auto& format : harmoloom::plugin_formats()) {
    std::vector<std::string> same;
    for (const auto& [bundle, unused] : bundles) {
      if (harmoloom::format_of_bundle_name(bundle) == format.format)
        same.push_back("'" + bundle + "'");
    }
    if (same.size() < 2) continue;
    std::string names;
    for (std::size_t i = 0; i < same.size(); ++i)
      names += (i == 0 ? "" : i + 1 == same.size() ? " and " : ", ") + same[i];
    return platform::Failure("it holds more than one " + std::string(format.long_label) +
                             " bundle: " + names +
                             "; the installer takes one bundle of each format");
  }
  for (const auto& [bundle, unused] : bundles) {
    const std::string executable = bundle + "/" + executable_path();
    const auto found = files.find(executable);
    if (found == files.end()) return platform::Failure(executable + " is missing");
    if (found->second <= 0) return platform::Failure(executable + " is empty");
  }
  std::set<std::string> names;
  for (const auto& [bundle, unused] : bundles) names.insert(bundle);
  for (const auto& [bundle, version] : versions) {
    if (version) manifest.set_version(bundle, *version);
  }
  return manifest.json(names);
}

}  // namespace pack
