// The build machine's <pthread.h> with a Mac's own thread naming: pthread_setname_np(3) names the
// calling thread only, with one argument.
#pragma once

#include_next <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif
int pthread_setname_np(const char* name);
#ifdef __cplusplus
}
#endif
