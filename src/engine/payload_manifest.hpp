// What each bundle of the embedded payload holds once unpacked, as the build read it from the
// payload itself. The record and the root command's check of its copies come from this, never
// from the unpacked copy in the user's temporary folder, which anything the user runs can change
// before the password is given.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/digest.hpp"
#include "engine/result.hpp"

namespace harmoloom {

struct ManifestEntry {
  TreeEntry entry;
  // False for a folder the archive implies without holding it: the unpacking tool gives it a mode
  // of its own choosing.
  bool mode_known = true;
};

struct BundleManifest {
  std::vector<ManifestEntry> entries;  // in walk order
  // AppleDouble companions inside the bundle (relative paths) that unpack as metadata, not files.
  std::vector<std::string> companions;
  // CFBundleShortVersionString of its Contents/Info.plist as the build read it: the installer
  // cannot inflate every method a payload may use (Deflate64 is what macOS's own archiving
  // writes), the build's tool can.
  std::optional<std::string> version;
};

// Bundle name ("Harmoloom.vst3") -> what it holds.
using PayloadManifest = std::map<std::string, BundleManifest, std::less<>>;

Result<PayloadManifest> parse_payload_manifest(std::string_view text);

// The embedded payload's manifest, read on the first call only.
const Result<PayloadManifest>& embedded_payload_manifest();

// What a copy of one bundle must hold, and what the root command makes so before it checks.
struct ExpectedBundle {
  std::vector<TreeEntry> entries;
  // Folders whose mode the archive does not give (relative paths): the root command makes them
  // 0755, whatever the user's file mode mask gave them when unpacked.
  std::vector<std::string> unlisted_folders;
  // Companions the unpacking should have applied: removed from the copy should a file be left.
  std::vector<std::string> companions;
  // CFBundleShortVersionString of its Contents/Info.plist as the build read it: the installer
  // cannot inflate every method a payload may use (Deflate64 is what macOS's own archiving
  // writes), the build's tool can.
  std::optional<std::string> version;
};

// The manifest's items for a bundle unpacked at `staged`: links keep the mode the unpacked link
// has (it means nothing, and each system sets it its own way), implied folders are 0755.
ExpectedBundle expected_bundle(const BundleManifest& manifest, const std::filesystem::path& staged);

}  // namespace harmoloom
