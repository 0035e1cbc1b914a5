// Start-up and assembly of the running installer.
#pragma once

namespace harmoloom {

// Assembles the application and runs it until its window closes; never returns normally.
[[noreturn]] void run();

}  // namespace harmoloom
