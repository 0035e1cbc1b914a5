// The build machine's <unistd.h> with what a Mac's adds: the per-user folders of confstr(3).
#pragma once

#include_next <unistd.h>

#define _CS_DARWIN_USER_DIR 65536
#define _CS_DARWIN_USER_TEMP_DIR 65537
#define _CS_DARWIN_USER_CACHE_DIR 65538
