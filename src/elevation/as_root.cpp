// Already root: the root side runs in this process, no prompt and no copy.
#include "elevation/runners.hpp"
#include "engine/root/root_run.hpp"

namespace harmoloom {

Elevate elevate_as_root() {
  return [](const RootCall& call, ElevationPurpose) { return root::run_plan(call.plan); };
}

}  // namespace harmoloom
