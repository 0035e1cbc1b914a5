// Start-up and assembly of the running installer.
#pragma once

namespace harmoloom {

// What the window mode takes from whoever starts it.
struct WindowOptions {
  // Let a WebDriver session drive the window; honoured only by a test build.
  bool automation = false;
  // Check the bridge through the page's start-up and end (see window/self_test.hpp).
  bool self_test = false;
};

// Assembles the application and runs it until its window closes; returns the process's exit
// status: 0, or 101 after a failed start (its message on standard error); with the self-check, 0
// when it passed and 1 when not.
int run(WindowOptions options = {});

}  // namespace harmoloom
