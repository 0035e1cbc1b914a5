// Build-time check of a vendor's payload ZIP: what the installer relies on must be there.
#pragma once

#include <string>

#include "platform/result.hpp"

namespace pack {

// Fails with the reason when the archive cannot be read, uses ZIP64, holds no plug-in bundle or
// more than one of a format (AppleDouble "._" companions are no bundles), a bundle lacks a
// non-empty Contents/MacOS/Harmoloom, or an entry cannot be unpacked: a name that is not UTF-8
// (named by its index), encrypted, compressed with a method other than stored, Deflate or
// Deflate64, truncated, or with data that does not check out against its CRC. The reason names
// the entry. What it gives is the payload's manifest (see manifest.hpp).
platform::Result<std::string> check_payload(const std::string& zip_path);

}  // namespace pack
