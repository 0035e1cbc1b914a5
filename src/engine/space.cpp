// Free space per volume.
#include "engine/space.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace harmoloom {

namespace fs = std::filesystem;

namespace {

// Adds up the bytes wanted on each disk, sets them against the free bytes and words a message for
// each disk that falls short. Folders are matched to disks by device number, and one whose disk
// cannot be determined is left out.
constexpr std::uint64_t kMegabyte = 1000000;

}  // namespace

std::optional<Volume> volume_of(const fs::path& folder) {
  std::error_code ec;
  fs::path at = fs::absolute(folder, ec);
  if (ec) return std::nullopt;
  at = at.lexically_normal();
  for (;;) {
    struct stat st;
    struct statvfs vfs;
    // The folder need not exist yet: if only /a exists, /a/b/c is answered by /a.
    if (::stat(at.c_str(), &st) == 0 && ::statvfs(at.c_str(), &vfs) == 0) {
      return Volume{st.st_dev, static_cast<std::uint64_t>(vfs.f_bavail) *
                                   static_cast<std::uint64_t>(vfs.f_frsize)};
    }
    // "/a/b/" has the parent "/a/b": the trailing separator goes first.
    fs::path parent = at.has_filename() ? at.parent_path() : at.parent_path().parent_path();
    // The root is its own parent, which ends the climb.
    if (parent == at || parent.empty()) return std::nullopt;
    at = std::move(parent);
  }
}

std::vector<VolumeSpace> space_per_volume(std::span<const SpaceDemand> demands) {
  std::vector<VolumeSpace> volumes;
  std::vector<dev_t> devices;
  for (const auto& demand : demands) {
    const auto volume = volume_of(demand.folder);
    if (!volume) continue;
    std::size_t i = 0;
    while (i < devices.size() && devices[i] != volume->device) ++i;
    if (i == devices.size()) {
      devices.push_back(volume->device);
      volumes.push_back({demand.folder.string(), 0, volume->free_bytes});
    }
    // Demands on one disk are summed, since two may each fit alone but not together. The entry
    // keeps the first demand's folder as its name.
    volumes[i].needed_bytes += demand.bytes;
  }
  return volumes;
}

std::string space_shortage_text(std::string_view product, std::span<const VolumeSpace> volumes) {
  std::string text;
  for (const auto& volume : volumes) {
    if (volume.enough()) continue;
    // Needed rounds up and free rounds down: 1,500,000 against 1,400,000 bytes reads 2 MB and 1
    // MB, not 1 and 1.
    const std::uint64_t needed =
        volume.needed_bytes / kMegabyte + (volume.needed_bytes % kMegabyte != 0 ? 1 : 0);
    const std::uint64_t free = volume.free_bytes / kMegabyte;
    if (!text.empty()) text += '\n';
    text += "Not enough free space on the disk of " + volume.path + ": " + std::string(product) +
            " needs " + std::to_string(needed) + " MB, " + std::to_string(free) + " MB are free.";
  }
  return text;
}

}  // namespace harmoloom
