// The plug-in payload built into the executable. Root unpacks each bundle from its own verified
// copy of these bytes (root/bundle_archive.hpp); nothing unpacks the whole payload anywhere.
#pragma once

#include <cstdint>
#include <span>

namespace harmoloom {

// The payload's bytes where they lie in the executable's read-only data.
std::span<const std::uint8_t> embedded_payload();

}  // namespace harmoloom
