// One bundle's part of the payload as an archive of its own: the payload's entries for it (its
// items and their AppleDouble companions), byte for byte, with a central directory of their own.
// Root unpacks each bundle beside its destination from this, so no disk holds more than its own.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/result.hpp"

namespace harmoloom::root {

// Writes the archive of bundle `name` ("Harmoloom.vst3") of `payload` to `fd`. A payload whose
// directory cannot be read, or that holds nothing of the bundle, is of kind `damaged_payload`.
Result<> write_bundle_archive(int fd, std::span<const std::uint8_t> payload, std::string_view name);

}  // namespace harmoloom::root
