// Free space: what an install writes on each volume against what that volume has free, so that
// a short disk stops the install before anything is written.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace harmoloom {

// The volume a folder lies on, found from the nearest folder upwards that exists (the folder
// itself need not exist yet): its device and the bytes an unprivileged writer may still use.
struct Volume {
  dev_t device;
  std::uint64_t free_bytes;
};
std::optional<Volume> volume_of(const std::filesystem::path& folder);

// Bytes to be written below a folder.
struct SpaceDemand {
  std::filesystem::path folder;
  std::uint64_t bytes;
};

// One volume the install writes to, named by the first demand's folder on it.
struct VolumeSpace {
  std::string path;
  std::uint64_t needed_bytes;
  std::uint64_t free_bytes;
  bool enough() const { return free_bytes >= needed_bytes; }
  bool operator==(const VolumeSpace&) const = default;
};

// The demands summed per volume (told apart by device), in the order of each volume's first
// demand. A folder whose volume cannot be found at all is left out: nothing can be said of it.
std::vector<VolumeSpace> space_per_volume(std::span<const SpaceDemand> demands);

// One line per volume that is short, joined by line feeds; empty when every volume has room:
// "Not enough free space on the disk of {path}: {product} needs {N} MB, {M} MB are free." with
// MB = 1,000,000 bytes, the need rounded up and the free space rounded down.
std::string space_shortage_text(std::string_view product, std::span<const VolumeSpace> volumes);

}  // namespace harmoloom
