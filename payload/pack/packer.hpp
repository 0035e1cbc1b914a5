// Packs the sample plug-in into the payload ZIP, reproducibly.
#pragma once

#include <cstddef>
#include <string>

#include "platform/result.hpp"

namespace pack {

// The bundle executable every bundle carries, relative to the bundle folder.
inline constexpr const char* kExecutablePath = "Contents/MacOS/Harmoloom";

platform::Result<> pack_sample(const std::string& source_dir, const std::string& out_zip,
                               std::size_t executable_size);

}  // namespace pack
