// The product identity, fixed at build time.
#include "engine/product.hpp"

#include <algorithm>
#include <vector>

#include "engine/payload_manifest.hpp"

namespace harmoloom {

// Answers who the installer is and what it carries. The product information and the list of
// formats are each computed on the first call, in a function-local static that C++ initialises
// once even with several threads, and a failure is kept like a success. The program name and the
// format test are derived from those two on each call.
std::string_view installer_version() { return HARMOLOOM_VERSION; }

const Result<InstallerInfo>& product_info() {
  static const Result<InstallerInfo> info = installer_info();
  return info;
}

std::string name_slug(std::string_view name) {
  std::string slug;
  for (const char c : name) {
    if (c >= 'A' && c <= 'Z') {
      slug += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      slug += c;
    } else if (!slug.empty() && slug.back() != '-') {
      // A dash goes in only after a kept character, so leading separators vanish: "--Acme  2!"
      // gives "acme-2", its last dash trimmed below.
      slug += '-';
    }
  }
  while (slug.ends_with('-')) slug.pop_back();
  return slug.empty() ? "plugin" : slug;
}

std::string program_name() {
  const auto& info = product_info();
  return name_slug(info ? info->product : std::string()) + "-installer";
}

// From the payload's list, which the build wrote from the archive's own bundles: no need to read
// the archive for it.
std::span<const FormatInfo> payload_formats() {
  static const std::vector<FormatInfo> formats = [] {
    std::vector<FormatInfo> held;
    const auto& manifest = embedded_payload_manifest();
    // An unreadable list leaves no formats for the rest of the process, so payload_holds then
    // answers false for each one.
    if (!manifest) return held;
    for (const auto& info : plugin_formats()) {
      const bool holds = std::any_of(manifest->begin(), manifest->end(), [&](const auto& bundle) {
        return format_of_bundle_name(bundle.first) == info.format;
      });
      if (holds) held.push_back(info);
    }
    return held;
  }();
  return formats;
}

bool payload_holds(PluginFormat format) {
  const auto formats = payload_formats();
  return std::any_of(formats.begin(), formats.end(),
                     [&](const FormatInfo& info) { return info.format == format; });
}

}  // namespace harmoloom
