// What a run of the root side is to do, as it travels in the root command's own text: never in a
// file the desktop user could write. The scope is a field like any other: the same steps run as
// root for all users, or with a user's own rights for that user.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/formats.hpp"
#include "engine/result.hpp"
#include "engine/root/root_lock.hpp"

namespace harmoloom::root {

enum class RootAction { install, uninstall };
enum class Scope { all_users, this_user };

// One format and the folder its bundle goes into (install), or is looked for in when there is no
// sound record (uninstall). The folder is absolute and plain.
struct PlannedBundle {
  PluginFormat format;
  std::string folder;
  bool operator==(const PlannedBundle&) const = default;
};

// The digest a plan names when it was made with no record there.
inline constexpr std::string_view kNoRecord = "none";

struct RootPlan {
  RootAction action = RootAction::install;
  Scope scope = Scope::all_users;
  // Marks the run's temporary names (".Harmoloom.vst3.incoming-ID"); digits and letters only.
  std::string id;
  std::vector<PlannedBundle> bundles;
  std::string record;  // the install record's path
  // The SHA-256 of the record's text when the plan was made, or kNoRecord: under the lock, a
  // different record remakes an install's plan and stops an uninstall ("try again").
  std::string record_digest{kNoRecord};
  int lock_wait_seconds = kLockWaitSeconds;
  bool operator==(const RootPlan&) const = default;
};

// The hidden subcommand that runs a plan, as the first argument.
inline constexpr std::string_view kRootSubcommand = "--run-plan";

// The plan as arguments after the subcommand:
//   install|uninstall all-users|this-user ID RECORD DIGEST WAIT [FORMAT FOLDER]...
std::vector<std::string> plan_arguments(const RootPlan& plan);

// Reads them back; anything out of form is refused (kind bad_input) before anything is done.
Result<RootPlan> read_plan_arguments(std::span<const std::string_view> args);

}  // namespace harmoloom::root
