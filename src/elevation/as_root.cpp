// Already root: the root side runs in this process, no prompt and no copy.
#include "elevation/runners.hpp"
#include "engine/root/root_run.hpp"

namespace harmoloom {

Elevate elevate_as_root() {
  return [](const RootCall& call, ElevationPurpose) { return root::run_plan(call.plan); };
}

// The same steps in this process, with the user's own rights: the plan is for this user's folders.
Elevate run_for_this_user() {
  return [](const RootCall& call, ElevationPurpose) {
    if (call.plan.scope != root::Scope::this_user) {
      return Result<>(
          Failure(std::string("An installation for all users needs administrator rights.")));
    }
    return root::run_plan(call.plan);
  };
}

}  // namespace harmoloom
