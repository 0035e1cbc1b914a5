// Linux: the running executable as the kernel names it.
#include <limits.h>
#include <unistd.h>

#include "engine/own_executable.hpp"

namespace harmoloom {

std::string running_executable_path() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
  return n > 0 && static_cast<std::size_t>(n) < sizeof path
             ? std::string(path, static_cast<std::size_t>(n))
             : "";
}

}  // namespace harmoloom
