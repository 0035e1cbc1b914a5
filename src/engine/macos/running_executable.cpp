// macOS: the running executable as dyld names it, its links resolved.
#include <mach-o/dyld.h>
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/own_executable.hpp"

namespace harmoloom {

std::string running_executable_path() {
  std::uint32_t size = 0;
  (void)_NSGetExecutablePath(nullptr, &size);
  std::vector<char> path(size + 1, '\0');
  if (_NSGetExecutablePath(path.data(), &size) != 0) return {};
  char* resolved = ::realpath(path.data(), nullptr);
  if (!resolved) return {};
  std::string out = resolved;
  ::free(resolved);
  return out;
}

}  // namespace harmoloom
