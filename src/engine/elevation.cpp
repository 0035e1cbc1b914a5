// The words of the password prompt.
#include "engine/elevation.hpp"

namespace harmoloom {

std::string elevation_prompt(std::string_view product, ElevationPurpose purpose) {
  return std::string(product) + " needs permission to " +
         (purpose == ElevationPurpose::install ? "install" : "remove") + " audio plugins.";
}

}  // namespace harmoloom
