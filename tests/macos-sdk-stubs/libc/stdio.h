// The build machine's <stdio.h> with what a Mac's adds: renameatx_np(2) and its flags (macOS 10.12).
#pragma once

#include_next <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif
int renameatx_np(int fromfd, const char* from, int tofd, const char* to, unsigned int flags);
#ifdef __cplusplus
}
#endif

#define RENAME_SWAP 0x00000002
#define RENAME_EXCL 0x00000004
