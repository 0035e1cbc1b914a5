#include "engine/plugin_check.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/payload.hpp"
#include "platform/archive_names.hpp"

namespace harmoloom {

namespace {

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

std::string reader_text(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown error";
}

// The format of the first rule the name matches, with backslashes read as slashes.
std::optional<PluginFormat> format_of(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  auto matches = [&](std::string_view suffix) {
    return name.ends_with(suffix) || name.find(std::string(suffix) + "/") != std::string::npos;
  };
  for (const auto& info : plugin_formats()) {
    if (matches(info.suffix)) return info.format;
  }
  return std::nullopt;
}

// The first component of the name read as a path enclosed in the archive's root, or nothing
// when the name holds a NUL, starts at the root, or climbs above the root.
std::optional<std::string> first_enclosed_component(std::string_view name) {
  if (name.find('\0') != std::string_view::npos || name.starts_with('/')) return std::nullopt;
  std::optional<std::string> first;
  int depth = 0;
  bool at_start = true;
  std::size_t at = 0;
  while (at <= name.size()) {
    const std::size_t slash = std::min(name.find('/', at), name.size());
    const std::string_view part = name.substr(at, slash - at);
    at = slash + 1;
    if (part.empty()) continue;
    if (part == ".") {
      // Only a leading "." is a component of its own; later ones vanish.
      if (at_start) first = ".";
      at_start = false;
      continue;
    }
    at_start = false;
    if (part == "..") {
      if (depth == 0) return std::nullopt;
      --depth;
    } else {
      ++depth;
    }
    if (!first) first = std::string(part);
  }
  return first;
}

const Result<PayloadBundles>& embedded_bundles() {
  static const Result<PayloadBundles> bundles = read_payload_bundles(embedded_payload());
  return bundles;
}

// The join of a folder and a relative name, as a path would make it, into a reused buffer.
void join_into(std::string& out, const std::string& folder, const std::string& name) {
  out = folder;
  if (!out.empty() && !out.ends_with('/')) out += '/';
  out += name;
}

}  // namespace

const Result<PayloadBundles>& embedded_payload_bundles() { return embedded_bundles(); }

Result<PayloadBundles> read_payload_bundles(std::span<const std::uint8_t> payload) {
  // Names in UTF-8 whatever the program's locale: in another, libarchive loses every non-ASCII
  // name the archive flags as UTF-8, and the check would pass such a bundle over.
  const platform::Utf8ArchiveNames utf8_names;
  std::unique_ptr<archive, ReadDeleter> reader(archive_read_new());
  if (!reader) return Failure("Invalid ZIP archive: out of memory");
  // The seekable reader takes the entries from the central directory, in its order, and reads
  // only their headers: nothing is decompressed.
  archive_read_support_format_zip_seekable(reader.get());
  if (archive_read_open_memory(reader.get(), payload.data(), payload.size()) != ARCHIVE_OK) {
    return Failure("Invalid ZIP archive: " + reader_text(reader.get()));
  }
  PayloadBundles bundles;
  archive_entry* entry = nullptr;
  for (std::size_t index = 0;; ++index) {
    const int r = archive_read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) {
      return Failure("Error reading archive entry " + std::to_string(index) + ": " +
                     reader_text(reader.get()));
    }
    const auto name = platform::archive_name_utf8(archive_entry_pathname_utf8(entry),
                                                  archive_entry_pathname(entry));
    if (!name) {
      return Failure("Error reading archive entry " + std::to_string(index) + ": " +
                     std::string(platform::kUnreadableArchiveName));
    }
    const auto format = format_of(std::string(*name));
    if (!format) continue;
    auto top = first_enclosed_component(*name);
    if (!top) continue;
    PayloadBundle bundle{*format, std::move(*top)};
    if (std::find(bundles.begin(), bundles.end(), bundle) == bundles.end())
      bundles.push_back(std::move(bundle));
  }
  return bundles;
}

bool any_bundle_present(const PayloadBundles& bundles, const InstallOptions& options) {
  // The join of a folder and a relative name, as a path would make it, in one reused buffer:
  // this runs on the UI thread whenever a choice changes.
  std::string candidate;
  struct stat st;
  for (const auto& bundle : bundles) {
    const auto& destination = options.destination(bundle.format);
    if (!destination) continue;
    join_into(candidate, *destination, bundle.top);
    if (stat(candidate.c_str(), &st) == 0) return true;
  }
  return false;
}

PayloadBundles installable_bundles(const PayloadBundles& bundles) {
  PayloadBundles out;
  for (const auto& bundle : bundles) {
    if (!bundle.top.starts_with("._") && bundle.top.ends_with(bundle_suffix(bundle.format)))
      out.push_back(bundle);
  }
  return out;
}

std::vector<PresentBundle> present_bundles(const PayloadBundles& bundles,
                                           const InstallOptions& options) {
  std::vector<PresentBundle> present;
  std::string candidate;
  struct stat st;
  for (const auto& bundle : installable_bundles(bundles)) {
    const auto& destination = options.destination(bundle.format);
    if (!destination) continue;
    join_into(candidate, *destination, bundle.top);
    if (stat(candidate.c_str(), &st) == 0) present.push_back({bundle.format, candidate});
  }
  return present;
}

Result<std::vector<PresentBundle>> present_bundles(const InstallOptions& options) {
  const auto& bundles = embedded_bundles();
  if (!bundles) return Failure(bundles.error());
  return present_bundles(*bundles, options);
}

Result<bool> check_existing_plugins(const InstallOptions& options,
                                    std::span<const std::uint8_t> payload) {
  const auto bundles = read_payload_bundles(payload);
  if (!bundles) return Failure(bundles.error());
  return any_bundle_present(*bundles, options);
}

Result<bool> check_existing_plugins(const InstallOptions& options) {
  const auto& bundles = embedded_bundles();
  if (!bundles) return Failure(bundles.error());
  return any_bundle_present(*bundles, options);
}

}  // namespace harmoloom
