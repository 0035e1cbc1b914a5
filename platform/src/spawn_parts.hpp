// The parts of starting a child that differ between the systems.
#pragma once

#include <spawn.h>

#include "platform/result.hpp"
#include "platform/unique_fd.hpp"

namespace platform::spawn_parts {

// A pipe whose ends are close-on-exec from the start, so no other child inherits them.
OsResult<> make_pipe(UniqueFd& read_end, UniqueFd& write_end);

// Makes the spawn close every descriptor that no file action names. Returns 0 or an error number.
int close_other_descriptors(posix_spawn_file_actions_t& actions, posix_spawnattr_t& attributes);

}  // namespace platform::spawn_parts
