// The product identity, fixed at build time.
#include "engine/product.hpp"

namespace harmoloom {

std::string_view installer_version() { return HARMOLOOM_VERSION; }

const Result<InstallerInfo>& product_info() {
  static const Result<InstallerInfo> info = installer_info();
  return info;
}

}  // namespace harmoloom
