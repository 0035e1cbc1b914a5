// The Default view's choices on the native side.
#include "engine/defaults.hpp"

#include "engine/link_file.hpp"
#include "engine/product.hpp"

namespace harmoloom {

std::string default_library_folder() {
  auto recorded = get_default_library_path();
  if (recorded && *recorded && !(*recorded)->empty()) return **recorded;
  const auto& info = product_info();
  return info ? info->libraryFolder : std::string();
}

InstallOptions default_install_options() {
  InstallOptions options{default_library_folder()};
  for (const auto& info : payload_formats()) {
    options.destination(info.format) = std::string(info.system_folder);
  }
  return options;
}

}  // namespace harmoloom
