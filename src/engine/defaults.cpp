// The Default view's choices on the native side.
#include "engine/defaults.hpp"

#include <cstdlib>
#include <filesystem>

#include "engine/link_file.hpp"
#include "engine/product.hpp"

namespace harmoloom {

std::string default_library_folder() {
  auto recorded = get_default_library_path();
  if (recorded && *recorded && !(*recorded)->empty()) return **recorded;
  const auto& info = product_info();
  return info ? info->libraryFolder : std::string();
}

InstallOptions default_install_options(InstallScope scope) {
  if (scope == InstallScope::system) return default_install_options();
  InstallOptions options{default_library_folder()};
  options.scope = scope;
  const char* home = std::getenv("HOME");
  if (!home || !*home) return options;
  for (const auto& info : payload_formats()) {
    if (info.user_folder.empty()) continue;
    options.destination(info.format) =
        (std::filesystem::path(home) / info.user_folder).lexically_normal().string();
  }
  return options;
}

InstallOptions default_install_options() {
  InstallOptions options{default_library_folder()};
  for (const auto& info : payload_formats()) {
    options.destination(info.format) = std::string(info.system_folder);
  }
  return options;
}

}  // namespace harmoloom
