// <sys/proc_info.h>: what <libproc.h> relies on here; the structures themselves go unused.
#pragma once

#include <sys/types.h>
