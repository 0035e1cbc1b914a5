// The lock every run that changes an installation holds for its whole life: an exclusive `flock`
// on a file in the record's checked folder. The kernel drops it when the holder ends, however it
// ends, so a crash or a power cut never leaves a lock behind and a process number means nothing.
#pragma once

#include <functional>
#include <string>

#include "engine/result.hpp"
#include "engine/root/trusted_folder.hpp"
#include "platform/unique_fd.hpp"

namespace harmoloom::root {

// How long a run waits for another one to finish.
inline constexpr int kLockWaitSeconds = 60;

// The exit status of a run that did not get the lock in time.
inline constexpr int kLockBusyStatus = 75;

// The lock file's name in the record's folder.
inline constexpr const char* kLockName = ".lock";

// What a run says when another one holds the lock for longer than it waits (kind `busy`).
std::string lock_busy_text();

// Takes the lock in the folder `folder` (a descriptor from open_trusted_folder; `shown` its path
// for texts), waiting up to `wait_seconds`. `held` runs once when the lock is found held by
// another run, before the wait. The lock file must be a file of the rule's (never a link); one
// that cannot be made is told with its own error (kind `no_space` for a full disk or quota).
Result<platform::UniqueFd> take_lock(int folder, const std::string& shown, int wait_seconds,
                                     const TrustRule& rule, const std::function<void()>& held = {});

}  // namespace harmoloom::root
