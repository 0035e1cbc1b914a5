// The plug-in payload built into the executable, and its unpacking into a staging folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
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
};

// Writes the payload into `staging` as "payload.zip", unpacks it there with the platform's
// unpacking tool and pairs each staged bundle with the folder `options` gives for its format
// (an AppleDouble companion left as a file, "._NAME", is none).
Result<std::vector<BundlePair>> extract_plugins_macos(
    const InstallOptions& options, const std::filesystem::path& staging,
    std::span<const std::uint8_t> payload = embedded_payload());

}  // namespace harmoloom
