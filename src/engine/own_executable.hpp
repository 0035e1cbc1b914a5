// The executable this process runs, opened at start-up and kept open: the root command copies it
// and runs the copy only when its SHA-256 is the one computed here, from the file as it was when
// the process started.
#pragma once

#include <filesystem>
#include <string>

#include "engine/result.hpp"

namespace harmoloom {

// Opens the running executable; at start-up, before anything else could change it. Hashing waits
// until an install needs it, so start-up stays as fast as it is.
void keep_own_executable();

// Another executable of this installer for the root command to run (a test process is not one).
void keep_executable_for_root(const std::filesystem::path& path);

struct OwnExecutable {
  std::string path;    // what the root command copies
  std::string digest;  // the SHA-256 its copy must have
};

// The kept executable and its digest, hashed now (off the main thread: an install's worker). A
// file changed since it was opened is refused: what root would run is no longer what started.
Result<OwnExecutable> own_executable_for_root();

// The path of the executable the root command would copy (the kept one).
std::string executable_for_root_path();

// The running executable's path (the system's answer); empty when it cannot be told.
std::string running_executable_path();

}  // namespace harmoloom
