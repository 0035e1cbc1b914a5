// The engine's seam to administrator rights: it hands one complete shell command to a function it
// is given, and the caller decides how that command runs (the system's password prompt on some
// thread, or directly as root).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "engine/result.hpp"

namespace harmoloom {

// What the password prompt says the rights are for.
enum class ElevationPurpose { install, remove };

// Runs one complete shell command with administrator rights; the failure is the user-facing text.
using Elevate = std::function<Result<>(const std::string& command, ElevationPurpose purpose)>;

// The prompt's text: "{product} needs permission to install audio plugins." (or "remove").
std::string elevation_prompt(std::string_view product, ElevationPurpose purpose);

}  // namespace harmoloom
