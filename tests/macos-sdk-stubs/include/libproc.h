// The process listing of <libproc.h> (proc_listallpids, proc_pidpath), as Apple's header declares
// it, for the Apple-target compile check.
#pragma once

#include <stdint.h>
#include <sys/proc_info.h>
#include <sys/types.h>

#define PROC_PIDPATHINFO_SIZE 1024
#define PROC_PIDPATHINFO_MAXSIZE (4 * PROC_PIDPATHINFO_SIZE)

#ifdef __cplusplus
extern "C" {
#endif

int proc_listallpids(void* buffer, int buffersize);
int proc_pidpath(int pid, void* buffer, uint32_t buffersize);
int proc_name(int pid, void* buffer, uint32_t buffersize);

#ifdef __cplusplus
}
#endif
