// The build machine's <spawn.h> with a Mac's own flags of posix_spawnattr_setflags(3).
#pragma once

#include_next <spawn.h>

#define POSIX_SPAWN_SETEXEC 0x0040
#define POSIX_SPAWN_START_SUSPENDED 0x0080
#define POSIX_SPAWN_CLOEXEC_DEFAULT 0x4000
