// Who the installer is: the product information file embedded at build time and the build's
// version (which the build takes from the same file), read once for the whole process.
#pragma once

#include <string_view>

#include "engine/records.hpp"
#include "engine/result.hpp"

namespace harmoloom {

// The installer's version, as the page reads it (app.version) and the install record keeps it.
std::string_view installer_version();

// The embedded product information, parsed on the first call only.
const Result<InstallerInfo>& product_info();

}  // namespace harmoloom
