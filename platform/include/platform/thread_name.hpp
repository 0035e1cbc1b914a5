// Naming the calling thread, for debuggers and crash reports.
#pragma once

namespace platform {

void set_current_thread_name(const char* name);

}  // namespace platform
