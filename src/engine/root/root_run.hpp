// One run of the root side: a plan carried out through descriptors, from the installer's own
// payload (the bytes of the verified copy that runs it), never from anything the desktop user
// staged. docs/root-command.md says what it does step by step and why each step is safe.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "engine/payload_manifest.hpp"
#include "engine/result.hpp"
#include "engine/root/root_plan.hpp"

namespace harmoloom::root {

// Fixed points of a run where a test may act, and wait, as the desktop user would meanwhile:
//   "waiting"           another run holds the lock (once, before the wait)
//   "locked"            the lock is held, nothing read yet
//   "unpacked NAME"     NAME's copy is unpacked in its private folder, not yet checked
//   "checked"           every copy and the record checked, before the first swap
//   "swapped NAME"      NAME is in place (after each swap)
struct RootHooks {
  std::function<void(std::string_view point)> at;
  // In place of the system's Audio Unit registry refresh (a test's marker).
  std::function<void()> refresh_audio_units;
};

// The exit status of the subcommand for each kind of failure, so that the kind survives the
// password prompt's runner, which passes on only the status and the error output.
int exit_status_of(ErrorKind kind);
ErrorKind kind_of_exit_status(int status);

// Runs `plan` with the embedded payload and its list; a test passes its own.
Result<> run_plan(const RootPlan& plan, const RootHooks& hooks = {});
Result<> run_plan(const RootPlan& plan, const RootHooks& hooks,
                  std::span<const std::uint8_t> payload, const PayloadManifest& manifest);

// The hidden subcommand: the plan from `args` (after the subcommand's name), its failure on the
// error output, and the exit status.
int run_plan_command(std::span<const std::string_view> args);

}  // namespace harmoloom::root
