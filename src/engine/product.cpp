// The product identity, fixed at build time.
#include "engine/product.hpp"

namespace harmoloom {

std::string_view installer_version() { return HARMOLOOM_VERSION; }

}  // namespace harmoloom
