// Two names swapped in one step on Linux: renameat2 with RENAME_EXCHANGE.
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "engine/root/swap.hpp"

namespace harmoloom::root {

int exchange_names_at(int from_dir, const char* from, int to_dir, const char* to) {
  return ::renameat2(from_dir, from, to_dir, to, RENAME_EXCHANGE) == 0 ? 0 : errno;
}

}  // namespace harmoloom::root
