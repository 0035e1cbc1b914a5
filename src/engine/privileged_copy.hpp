// Putting staged bundles into place with administrator rights: one shell command for all
// bundles, run with one elevation, so the password is asked once. The command replaces all
// chosen bundles or none: each is copied beside its destination under a temporary name and
// checked there, and only when every copy passed are they swapped into place.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/elevation.hpp"
#include "engine/payload.hpp"
#include "engine/result.hpp"
#include "platform/tools.hpp"

namespace harmoloom {

// `bytes` as one single-quoted POSIX shell word (invalid UTF-8 becomes U+FFFD).
std::string shell_quote(std::string_view bytes);

// A path as one shell word: as it is when every character is plain, quoted otherwise (a build
// folder with a blank in its name still works).
std::string shell_word(std::string_view path);

// How long a root command waits for another one to finish.
inline constexpr int kLockWaitSeconds = 60;

// The exit status of a root command that did not get the lock in time.
inline constexpr int kLockBusyStatus = 75;

// The install record as written before the prompt, and where the command puts it.
struct RecordPlacement {
  std::filesystem::path staged;
  std::filesystem::path destination;
  // The SHA-256 of the record's text as written: the copy made as root must have it.
  std::string digest{};
};

struct InstallPlan {
  std::vector<BundlePair> pairs;
  // Marks this run's temporary names (".Harmoloom.vst3.incoming-{id}"); digits and letters only.
  std::string id;
  std::optional<RecordPlacement> record;
  // Bundles this run does not touch whose temporary names an earlier, interrupted run may have
  // left: put back or removed like those of the bundles it installs.
  std::vector<std::filesystem::path> recover{};
  // How long the command waits for another run's lock before it gives up (exit status 75).
  int lock_wait_seconds = kLockWaitSeconds;
};

// The names a bundle's destination has beside it while it is replaced.
struct SwapNames {
  std::string incoming;                          // the new copy, until it takes the final name
  std::string outgoing;                          // the old bundle, until it is removed
  std::string incoming_prefix, outgoing_prefix;  // the same without the run's id, for leftovers
};
SwapNames swap_names(const std::filesystem::path& destination, std::string_view id);

// The whole elevated install command. With a record, it holds the lock in the record's folder
// for its whole life. `au_refresh` runs, its failure ignored, after a swap that
// included an Audio Unit; empty for none.
std::string build_install_command(
    const InstallPlan& plan, std::string_view au_refresh = platform::audio_unit_refresh_command());

// The elevated uninstall command: removes each bundle (and our temporary names beside it), then
// the record; refreshes the Audio Unit registry when an Audio Unit was among them. Once all is
// removed, it forgets the receipt of the package `receipt` names when there is one (the package
// installed the plug-in), so management tools see the plug-in gone; empty for none.
std::string build_uninstall_command(
    std::span<const std::filesystem::path> bundles, const std::filesystem::path& record,
    std::string_view au_refresh = platform::audio_unit_refresh_command(),
    int lock_wait_seconds = kLockWaitSeconds, std::string_view receipt = {});

// Runs a root command; a failure because another run held the lock too long is of kind `busy`.
Result<> run_root_command(const Elevate& elevate, const std::string& command,
                          ElevationPurpose purpose);

// Runs the install command for the plan; an empty plan succeeds at once and asks for nothing.
Result<> copy_with_administrator_rights(const Elevate& elevate, const InstallPlan& plan);

}  // namespace harmoloom
