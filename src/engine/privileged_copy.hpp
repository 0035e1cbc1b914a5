// Handing a plan to the root side through the elevation a caller gives, and the quoting the
// short root command is written with.
#pragma once

#include <string>
#include <string_view>

#include "engine/elevation.hpp"
#include "engine/result.hpp"
#include "engine/root/root_plan.hpp"
#include "engine/shell_quote.hpp"

namespace harmoloom {

// How long a run waits for another one to finish.
inline constexpr int kLockWaitSeconds = root::kLockWaitSeconds;

// The exit status of a root run that did not get the lock in time.
inline constexpr int kLockBusyStatus = root::kLockBusyStatus;

// Runs the plan with administrator rights. The root side's kind of failure comes through
// whichever runner ran it; an install's failure of no other kind is the copy's (the installed
// version is kept).
Result<> run_root_plan(const Elevate& elevate, const root::RootPlan& plan,
                       ElevationPurpose purpose);

}  // namespace harmoloom
