// One bundle's part of the payload as an archive of its own: the payload's entries for it (its
// items and their AppleDouble companions), byte for byte, with a central directory of their own.
// Root unpacks each bundle beside its destination from this, so no disk holds more than its own.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/result.hpp"

namespace harmoloom::root {

// Writes the archive of bundle `name` ("Harmoloom.vst3") of `payload` to `fd`. A payload whose
// directory cannot be read, or that holds nothing of the bundle, is of kind `damaged_payload`.
Result<> write_bundle_archive(int fd, std::span<const std::uint8_t> payload, std::string_view name);

// The size of that archive, as the space it takes beside the destination until it is unpacked.
Result<std::uint64_t> bundle_archive_bytes(std::span<const std::uint8_t> payload,
                                           std::string_view name);

// A file of a bundle whose bytes the payload holds as they are (stored, not compressed): its path
// inside the bundle ("Contents/Resources/x") and those bytes, within the payload.
struct StoredFile {
  std::string path;
  std::span<const std::uint8_t> bytes;
};

// The stored files of bundle `name` of at least `minimum` bytes, each as the last entry of its
// name leaves it (a later entry of the same name, stored or not, replaces it). Nothing when the
// payload's directory cannot be read: the caller then learns nothing it relies on.
std::vector<StoredFile> stored_files_of(std::span<const std::uint8_t> payload,
                                        std::string_view name, std::uint64_t minimum);

}  // namespace harmoloom::root
