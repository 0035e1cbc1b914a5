// The plug-in payload built into the executable, and its unpacking into a staging folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "engine/records.hpp"
#include "engine/result.hpp"

namespace harmoloom {

// The payload's bytes where they lie in the executable's read-only data.
std::span<const std::uint8_t> embedded_payload();

// A staged bundle and the full path it is to have.
struct BundlePair {
  std::filesystem::path source;
  std::filesystem::path destination;
  // What the copy made as root must hold, from the payload itself: the SHA-256 of its copy
  // listing (digest.hpp), and the folders, relative to the bundle, it makes 0755 before it checks.
  // Without a listing digest no copy checks out.
  std::string listing_digest{};
  std::vector<std::string> unlisted_folders{};
  // AppleDouble companions (relative paths) the unpacking applies as metadata: a copy holding one
  // as a file loses it before the check.
  std::vector<std::string> companions{};
};

// Writes the payload into `staging` as "payload.zip", unpacks it there with the platform's
// unpacking tool and pairs each staged bundle with the folder `options` gives for its format
// (an AppleDouble companion left as a file, "._NAME", is none).
Result<std::vector<BundlePair>> extract_plugins_macos(
    const InstallOptions& options, const std::filesystem::path& staging,
    std::span<const std::uint8_t> payload = embedded_payload());

}  // namespace harmoloom
