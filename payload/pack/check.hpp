// Build-time check of a vendor's payload ZIP: what the installer relies on must be there.
#pragma once

#include <expected>
#include <string>

namespace pack {

// Fails with the reason when the archive cannot be read, uses ZIP64, holds no plug-in bundle, or a
// bundle lacks a non-empty Contents/MacOS/Harmoloom.
std::expected<void, std::string> check_payload(const std::string& zip_path);

}  // namespace pack
