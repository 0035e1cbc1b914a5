/*
 * Takes an exclusive flock on a file in an already opened folder and hands back the descriptor
 * that holds it. The file is opened or created first, then checked through that descriptor, and
 * only then locked by polling until the deadline. The lock lasts as long as the returned
 * descriptor stays open, so the caller must keep it for the whole run.
 */
#include "engine/root/root_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "engine/product.hpp"

namespace harmoloom::root {

namespace {

constexpr auto kRetry = std::chrono::milliseconds(50);

}  // namespace

std::string lock_busy_text() {
  const auto& info = product_info();
  return "Another installation or removal of " + (info ? info->product : "the plug-in") +
         " is running: try again when it has finished.";
}

Result<platform::UniqueFd> take_lock(int folder, const std::string& shown, int wait_seconds,
                                     const TrustRule& rule, const std::function<void()>& held) {
  const std::string path = (shown.ends_with('/') ? shown : shown + "/") + kLockName;
  platform::UniqueFd fd;
  for (int tries = 0;; ++tries) {
    // O_NOFOLLOW makes a link fail with ELOOP. O_CLOEXEC matters for the lock itself: a child that
    // inherited the descriptor would keep the lock after this run ended.
    fd.reset(
        ::openat(folder, kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (fd.get() >= 0) break;
    // Earlier versions locked with a link of this name. The folder is the administrator's alone,
    // so only such a run can have left one: it goes, once.
    if (errno == ELOOP && tries == 0) {
      struct stat st;
      if (::fstatat(folder, kLockName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
          ::unlinkat(folder, kLockName, 0) == 0)
        continue;
    }
    return Failure(os_error("Could not create the lock file " + path + ": ", errno));
  }
  struct stat st;
  // Checking the open descriptor, not the name, means the file checked is the file locked.
  if (::fstat(fd.get(), &st) != 0)
    return Failure(os_error("Could not check the lock file " + path + ": ", errno));
  if (!S_ISREG(st.st_mode) || (st.st_uid != 0 && st.st_uid != rule.owner)) {
    return Failure(Error(ErrorKind::no_rights,
                         "The lock file " + path + " is not a file of the administrator's."));
  }
  // The steady clock keeps the wait unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
  bool told = false;
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Failure(os_error("Could not lock " + path + ": ", errno));
    if (!told && held) held();
    told = true;
    // Tested after an attempt, so a wait of 0 still tries once before it reports busy.
    if (std::chrono::steady_clock::now() >= deadline)
      return Failure(Error(ErrorKind::busy, lock_busy_text()));
    std::this_thread::sleep_for(kRetry);
  }
}

}  // namespace harmoloom::root
