#include "engine/payload_manifest.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <nlohmann/json.hpp>

extern "C" {
extern const std::uint8_t harmoloom_payload_manifest[];
extern const std::uint8_t harmoloom_payload_manifest_end[];
}

namespace harmoloom {

namespace {

constexpr unsigned kImpliedFolderMode = 0755;

}  // namespace

Result<PayloadManifest> parse_payload_manifest(std::string_view text) {
  const auto damaged = [](const std::string& why) {
    return Failure(Error(ErrorKind::damaged_payload,
                         "The installer's list of what its payload holds is damaged: " + why));
  };
  const auto root = nlohmann::json::parse(text, nullptr, false);
  if (!root.is_object() || !root.contains("bundles") || !root["bundles"].is_object())
    return damaged("no bundles");
  PayloadManifest manifest;
  for (const auto& [name, listed] : root["bundles"].items()) {
    if (!listed.is_array()) return damaged(name + " lists no items");
    auto& entries = manifest[name].entries;
    for (const auto& item : listed) {
      if (!item.is_object() || !item.contains("path") || !item["path"].is_string() ||
          !item.contains("type") || !item["type"].is_string())
        return damaged(name + " has an item without a path or type");
      ManifestEntry entry;
      entry.entry.path = item["path"].get<std::string>();
      if (!entry_type_from_name(item["type"].get<std::string>(), entry.entry.type))
        return damaged(entry.entry.path + " has an unknown type");
      const auto mode = item.find("mode");
      entry.mode_known = mode != item.end();
      if (entry.mode_known) {
        if (!mode->is_number_unsigned() || mode->get<std::uint64_t>() > 07777)
          return damaged(entry.entry.path + " has no valid mode");
        entry.entry.mode = mode->get<unsigned>();
      }
      const char* detail = entry.entry.type == EntryType::file   ? "sha256"
                           : entry.entry.type == EntryType::link ? "target"
                                                                 : nullptr;
      if (detail) {
        const auto value = item.find(detail);
        if (value == item.end() || !value->is_string())
          return damaged(entry.entry.path + " has no " + detail);
        entry.entry.detail = value->get<std::string>();
      }
      entries.push_back(std::move(entry));
    }
  }
  if (root.contains("companions")) {
    if (!root["companions"].is_object()) return damaged("no list of companions");
    for (const auto& [name, listed] : root["companions"].items()) {
      const auto bundle = manifest.find(name);
      if (bundle == manifest.end() || !listed.is_array()) return damaged(name + "'s companions");
      for (const auto& path : listed) {
        if (!path.is_string()) return damaged(name + "'s companions");
        bundle->second.companions.push_back(path.get<std::string>());
      }
    }
  }
  if (root.contains("versions")) {
    if (!root["versions"].is_object()) return damaged("no list of versions");
    for (const auto& [name, version] : root["versions"].items()) {
      const auto bundle = manifest.find(name);
      if (bundle == manifest.end() || !version.is_string()) return damaged(name + "'s version");
      bundle->second.version = version.get<std::string>();
    }
  }
  return manifest;
}

const Result<PayloadManifest>& embedded_payload_manifest() {
  static const Result<PayloadManifest> manifest = parse_payload_manifest(
      {reinterpret_cast<const char*>(harmoloom_payload_manifest),
       static_cast<std::size_t>(harmoloom_payload_manifest_end - harmoloom_payload_manifest)});
  return manifest;
}

ExpectedBundle expected_bundle(const BundleManifest& manifest,
                               const std::filesystem::path& staged) {
  ExpectedBundle expected;
  expected.companions = manifest.companions;
  for (const auto& item : manifest.entries) {
    TreeEntry entry = item.entry;
    if (!item.mode_known) {
      entry.mode = kImpliedFolderMode;
      expected.unlisted_folders.push_back(entry.path);
    } else if (entry.type == EntryType::link) {
      struct stat st;
      const auto path = entry.path == "." ? staged : staged / entry.path;
      if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) entry.mode = st.st_mode & 07777;
    }
    expected.entries.push_back(std::move(entry));
  }
  return expected;
}

}  // namespace harmoloom
