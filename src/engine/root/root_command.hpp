// The short, fixed command the password prompt runs as root: it makes a folder only root can
// reach in root's own temporary folder, copies this installer there, checks the copy's SHA-256
// (and on a signed Mac build its signature) and runs the copy's root side with the plan in its
// arguments, in an environment of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/own_executable.hpp"
#include "engine/root/root_plan.hpp"

namespace harmoloom::root {

// The Developer ID team a signed build's copy must be signed by; empty for an unsigned build.
std::string_view signing_team();

// The command for `plan`, running a copy of `executable` (its whole application bundle when it
// lies in one). `team`: the signature the copy must carry; empty checks none.
std::string build_root_command(const OwnExecutable& executable, const RootPlan& plan,
                               std::string_view team = signing_team());

// The bytes the command copies into root's temporary folder: the executable, or its whole
// application bundle when it lies in one.
std::uint64_t root_copy_bytes(const OwnExecutable& executable);

// What the command says when the copy is not the installer that asked for the password.
std::string copy_refused_text();

}  // namespace harmoloom::root
