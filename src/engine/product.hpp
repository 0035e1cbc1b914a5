// Who the installer is: the product information file embedded at build time, the build's version
// (which the build takes from the same file) and the formats its payload holds, read once for the
// whole process.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "engine/formats.hpp"
#include "engine/records.hpp"
#include "engine/result.hpp"

namespace harmoloom {

// The installer's version, as the page reads it (app.version) and the install record keeps it.
std::string_view installer_version();

// The embedded product information, parsed on the first call only.
const Result<InstallerInfo>& product_info();

// A name as a file name's part: ASCII letters in lower case and digits, every other run of bytes
// one "-" ("Acme Audio" gives "acme-audio"); "plugin" when nothing is left.
std::string name_slug(std::string_view name);

// The installer's program name in its usage and version lines ("widget-installer"), as the build
// names the executable.
std::string program_name();

// The formats the embedded payload holds, in the format table's order: what this build offers
// everywhere (the page, the command line, the requests it accepts).
std::span<const FormatInfo> payload_formats();
bool payload_holds(PluginFormat format);

}  // namespace harmoloom
