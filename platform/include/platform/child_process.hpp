// Starting a helper program and collecting what it reports on its standard error.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace platform {

struct ChildCommand {
  // argv[0] is the program's path; it is not searched for. Arguments go as their bytes.
  std::vector<std::string> argv;
  // The child's environment; this process's own when absent.
  std::optional<std::vector<std::string>> environment;
  // Standard output goes to a pipe that is read and dropped, so the call returns only once every
  // process holding it (the child's own children too) has let it go; otherwise to /dev/null.
  bool wait_for_output = false;
  // Closes every other descriptor in the child, also those not marked close-on-exec.
  bool close_other_descriptors = false;
};

struct ChildExit {
  int status = 0;  // the exit status; 128 + the signal's number for a child that was killed
  std::string standard_error;
};

// Runs the command with standard input from /dev/null and waits for it to end. Fails with the
// error number of a start, read or wait that failed; a started child is always reaped.
OsResult<ChildExit> run_child(const ChildCommand& command);

}  // namespace platform
