// Two names swapped in one step on macOS: renameatx_np with RENAME_SWAP (APFS).
#include <stdio.h>

#include <cerrno>

#include "engine/root/swap.hpp"

namespace harmoloom::root {

int exchange_names_at(int from_dir, const char* from, int to_dir, const char* to) {
  return ::renameatx_np(from_dir, from, to_dir, to, RENAME_SWAP) == 0 ? 0 : errno;
}

}  // namespace harmoloom::root
