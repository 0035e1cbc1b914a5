// Reading the payload's versions and sizes.
#include "engine/payload_contents.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/bundle_version.hpp"
#include "engine/payload.hpp"
#include "engine/plugin_check.hpp"
#include "engine/root/bundle_archive.hpp"
#include "platform/archive_names.hpp"

namespace harmoloom {

namespace {

// An Info.plist is a few kilobytes; a larger entry of that name is not read whole.
constexpr std::size_t kLargestInfoPlist = 1 << 20;

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

std::string reader_text(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown error";
}

// The entry's data, when it can be read whole and is not too large.
std::optional<std::vector<std::uint8_t>> entry_data(archive* reader, archive_entry* entry) {
  if (archive_entry_size_is_set(entry) &&
      static_cast<std::uint64_t>(archive_entry_size(entry)) > kLargestInfoPlist) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> data;
  std::uint8_t block[16384];
  for (;;) {
    const la_ssize_t n = archive_read_data(reader, block, sizeof block);
    if (n < 0) return std::nullopt;
    if (n == 0) return data;
    if (data.size() + static_cast<std::size_t>(n) > kLargestInfoPlist) return std::nullopt;
    data.insert(data.end(), block, block + n);
  }
}

}  // namespace

const PayloadBundleContents* PayloadContents::bundle(PluginFormat format) const {
  const auto it = std::find_if(bundles.begin(), bundles.end(),
                               [&](const PayloadBundleContents& b) { return b.format == format; });
  return it == bundles.end() ? nullptr : &*it;
}

std::optional<std::string> PayloadContents::version() const {
  for (const auto& info : plugin_formats()) {
    if (const auto* b = bundle(info.format); b && b->version) return b->version;
  }
  return std::nullopt;
}

Result<PayloadContents> read_payload_contents(std::span<const std::uint8_t> payload,
                                              const PayloadManifest* manifest) {
  auto names = read_payload_bundles(payload);
  if (!names) return Failure(names.error());
  PayloadContents contents;
  contents.archive_bytes = payload.size();
  for (auto& named : installable_bundles(*names)) {
    contents.bundles.push_back({named.format, std::move(named.top), 0, 0, std::nullopt});
  }
  for (auto& bundle : contents.bundles) {
    auto bytes = root::bundle_archive_bytes(payload, bundle.name);
    if (!bytes) return Failure(bytes.error());
    bundle.archive_bytes = *bytes;
  }

  // Names as the check reads them: UTF-8 whatever the locale.
  const platform::Utf8ArchiveNames utf8_names;
  std::unique_ptr<archive, ReadDeleter> reader(archive_read_new());
  if (!reader) return Failure("Invalid ZIP archive: out of memory");
  archive_read_support_format_zip_seekable(reader.get());
  if (archive_read_open_memory(reader.get(), payload.data(), payload.size()) != ARCHIVE_OK) {
    return Failure("Invalid ZIP archive: " + reader_text(reader.get()));
  }
  archive_entry* entry = nullptr;
  for (std::size_t index = 0;; ++index) {
    const int r = archive_read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) {
      return Failure("Error reading archive entry " + std::to_string(index) + ": " +
                     reader_text(reader.get()));
    }
    const std::uint64_t size = archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0
                                   ? static_cast<std::uint64_t>(archive_entry_size(entry))
                                   : 0;
    contents.unpacked_bytes += size;
    // The check above read every name already; one it could not read stopped it there.
    const auto read_name = platform::archive_name_utf8(archive_entry_pathname_utf8(entry),
                                                       archive_entry_pathname(entry));
    if (!read_name) continue;
    const std::string_view name = *read_name;
    const std::string_view top = name.substr(0, name.find('/'));
    for (auto& bundle : contents.bundles) {
      const bool companion = top.starts_with("._") && top.substr(2) == bundle.name;
      if (top != bundle.name && !companion) continue;
      bundle.unpacked_bytes += size;
      if (!companion && name.substr(top.size()) == "/Contents/Info.plist") {
        if (const auto data = entry_data(reader.get(), entry)) {
          bundle.version = short_version_in_plist(*data);
        }
      }
      break;
    }
  }
  if (manifest) {
    for (auto& bundle : contents.bundles) {
      const auto listed = manifest->find(bundle.name);
      if (!bundle.version && listed != manifest->end()) bundle.version = listed->second.version;
    }
  }
  return contents;
}

const Result<PayloadContents>& embedded_payload_contents() {
  static const Result<PayloadContents> contents = [] {
    const auto& manifest = embedded_payload_manifest();
    return read_payload_contents(embedded_payload(), manifest ? &*manifest : nullptr);
  }();
  return contents;
}

}  // namespace harmoloom
