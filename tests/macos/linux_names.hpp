// The few Linux spellings the portable tests use, in macOS's own terms; the Mac build puts this
// ahead of every portable test source. Apple's calls take a position and an options word instead
// of an "l" prefix, and number the create/replace flags differently.
#pragma once

#include <sys/types.h>
#include <sys/xattr.h>

#include <cstddef>

namespace linux_names {

// Linux's values of XATTR_CREATE and XATTR_REPLACE.
inline constexpr int kCreate = 1;
inline constexpr int kReplace = 2;

}  // namespace linux_names

inline ssize_t lgetxattr(const char* path, const char* name, void* value, std::size_t size) {
  return getxattr(path, name, value, size, 0, XATTR_NOFOLLOW);
}

inline int lsetxattr(const char* path, const char* name, const void* value, std::size_t size,
                     int flags) {
  int options = XATTR_NOFOLLOW;
  if (flags & linux_names::kCreate) options |= XATTR_CREATE;
  if (flags & linux_names::kReplace) options |= XATTR_REPLACE;
  return setxattr(path, name, value, size, 0, options);
}
