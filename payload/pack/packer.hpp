// Packs the sample plug-in into the payload ZIP, reproducibly.
#pragma once

#include <cstddef>
#include <string>

#include "platform/result.hpp"

namespace pack {

// Whose plug-in is packed: the build's product identity.
struct Identity {
  std::string company, product, executable, version;
};

// The identity the build gave the tool; the product's executable name is the one every bundle
// carries (Contents/MacOS/{executable}).
const Identity& identity();
// The bundle executable every bundle carries, relative to the bundle folder.
std::string executable_path();

// Packs the bundles under `source_dir`, each given its generated executable, and stamps the
// identity's version into each bundle's Contents/Info.plist.
platform::Result<> pack_sample(const std::string& source_dir, const std::string& out_zip,
                               std::size_t executable_size);

}  // namespace pack
