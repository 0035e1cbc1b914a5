#include "platform/thread_name.hpp"

#include <pthread.h>

namespace platform {

// macOS names only the calling thread.
void set_current_thread_name(const char* name) { pthread_setname_np(name); }

}  // namespace platform
