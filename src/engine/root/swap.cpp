/*
 * Moves a set of bundles into place through folder descriptors, or puts them back. swap_in goes
 * through the array in order and, when one swap fails, hands the part it tried to swap_back. Each
 * completed move is noted in the flags of its BundleSwap, and those flags steer the undo, so both
 * calls need the same array. HeldSignals blocks its signals for the calling thread and for threads
 * that one starts meanwhile.
 */
#include "engine/root/swap.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.hpp"
#include "platform/utf8.hpp"

namespace harmoloom::root {

namespace {

bool present_at(int dir, const std::string& name) {
  struct stat st;
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

sigset_t held_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

Result<> swap_one(BundleSwap& s) {
  platform::UniqueFd in(
      ::openat(s.folder, s.incoming.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  const std::string failed = "Could not put the new copy in place at " + s.shown + ": ";
  if (in.get() < 0) return Failure(Error(ErrorKind::copy_failed, os_error(failed, errno)));
  if (present_at(s.folder, s.name)) {
    const int err = exchange_names_at(in.get(), s.name.c_str(), s.folder, s.name.c_str());
    if (err == 0) {
      s.exchanged = s.placed = true;
      return {};
    }
    if (err != EINVAL && err != ENOTSUP && err != ENOSYS)
      return Failure(Error(ErrorKind::copy_failed, os_error(failed, err)));
    // Without an exchange the old bundle moves aside first, as a rename cannot replace a folder
    // that is not empty. `aside` is set at once, so a failure of the second rename can still be
    // undone.
    if (::renameat(s.folder, s.name.c_str(), s.folder, s.outgoing.c_str()) != 0)
      return Failure(Error(ErrorKind::copy_failed, os_error(failed, errno)));
    s.aside = true;
  }
  if (::renameat(in.get(), s.name.c_str(), s.folder, s.name.c_str()) != 0)
    return Failure(Error(ErrorKind::copy_failed, os_error(failed, errno)));
  s.placed = true;
  return {};
}

void back_one(BundleSwap& s) {
  platform::UniqueFd in(
      ::openat(s.folder, s.incoming.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // A second exchange undoes the first; `outgoing` was not used on this path.
  if (s.exchanged) {
    if (in.get() >= 0 &&
        exchange_names_at(in.get(), s.name.c_str(), s.folder, s.name.c_str()) == 0) {
      s.exchanged = s.placed = false;
    }
    return;
  }
  if (s.placed && in.get() >= 0 &&
      ::renameat(s.folder, s.name.c_str(), in.get(), s.name.c_str()) == 0) {
    s.placed = false;
  }
  // The old bundle returns only once the new copy has left the name, and not over something else
  // found there.
  if (s.aside && !s.placed && !present_at(s.folder, s.name) &&
      ::renameat(s.folder, s.outgoing.c_str(), s.folder, s.name.c_str()) == 0) {
    s.aside = false;
  }
}

}  // namespace

Result<> swap_in(std::span<BundleSwap> swaps, const std::function<void(std::size_t)>& after) {
  for (std::size_t i = 0; i < swaps.size(); ++i) {
    if (auto done = swap_one(swaps[i]); !done) {
      // The failed swap is included, as it may already have moved its old bundle aside: a failure
      // at i = 1 undoes 1, then 0.
      swap_back(swaps.first(i + 1));
      return done;
    }
    if (after) after(i);
  }
  return {};
}

void swap_back(std::span<BundleSwap> swaps) {
  for (std::size_t i = swaps.size(); i-- > 0;) back_one(swaps[i]);
}

HeldSignals::HeldSignals() {
  const sigset_t set = held_set();
  ::pthread_sigmask(SIG_BLOCK, &set, &old_);
}

HeldSignals::~HeldSignals() {
  // What came while the work was done is answered by the work's own outcome.
  const sigset_t set = held_set();
  sigset_t waiting;
  // Pending signals are taken here because restoring the old mask would otherwise deliver them at
  // once.
  while (::sigpending(&waiting) == 0 &&
         (sigismember(&waiting, SIGHUP) == 1 || sigismember(&waiting, SIGINT) == 1 ||
          sigismember(&waiting, SIGTERM) == 1)) {
    int taken = 0;
    if (::sigwait(&set, &taken) != 0) break;
  }
  ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

std::optional<std::string> HeldSignals::pending() const {
  sigset_t waiting;
  if (::sigpending(&waiting) != 0) return std::nullopt;
  if (sigismember(&waiting, SIGHUP) == 1) return "HUP";
  if (sigismember(&waiting, SIGINT) == 1) return "INT";
  if (sigismember(&waiting, SIGTERM) == 1) return "TERM";
  return std::nullopt;
}

}  // namespace harmoloom::root
