// The engine's seam to administrator rights: it hands a plan for the root side to a function it
// is given, and the caller decides how that plan runs: through the system's password prompt,
// which runs the short root command (a verified copy of this executable with the plan in its
// arguments), or, already root, directly in this process.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "engine/result.hpp"
#include "engine/root/root_plan.hpp"

namespace harmoloom {

// What the password prompt says the rights are for.
enum class ElevationPurpose { install, remove };

// One run of the root side: its plan, and the root command that runs it, made only when a runner
// asks for it (it hashes this executable).
struct RootCall {
  root::RootPlan plan;
  std::function<Result<std::string>()> command;
};

// Runs a root call with administrator rights; the failure is the user-facing text.
using Elevate = std::function<Result<>(const RootCall& call, ElevationPurpose purpose)>;

// The prompt's text: "{product} needs permission to install audio plugins." (or "remove").
std::string elevation_prompt(std::string_view product, ElevationPurpose purpose);

}  // namespace harmoloom
