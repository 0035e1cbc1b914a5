// Who the installer is: the product it installs and the installer's own version.
#pragma once

#include <string_view>

namespace harmoloom {

// The installer's version, as the page reads it (app.version) and the install record keeps it.
std::string_view installer_version();

}  // namespace harmoloom
