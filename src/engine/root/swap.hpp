// Putting checked copies into place: every bundle or none, with signals held back while names
// change, so that a run ends either before its first swap or after its last.
#pragma once

#include <csignal>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "engine/result.hpp"

namespace harmoloom::root {

// One bundle's names in its destination folder (a checked descriptor): the bundle, the private
// folder its new copy waits in (`incoming`/`name`), and the old bundle's name while it is moved
// aside where the system cannot swap two names in one step.
struct BundleSwap {
  int folder = -1;
  std::string name;      // "Harmoloom.vst3"
  std::string incoming;  // ".Harmoloom.vst3.incoming-ID", a folder only root may enter
  std::string outgoing;  // ".Harmoloom.vst3.outgoing-ID"
  std::string shown;     // the destination's path, for texts
  // What this run did, so that an undo moves back exactly that.
  bool exchanged = false;  // swapped in one step: the old bundle now waits in `incoming`
  bool aside = false;      // the old bundle moved to `outgoing`
  bool placed = false;     // the new copy took `name`
};

// Swaps every copy in, in order, calling `after` (a test's hook) after each one. On a failure,
// what was swapped goes back, last first, and the failure names the destination.
Result<> swap_in(std::span<BundleSwap> swaps, const std::function<void(std::size_t)>& after = {});

// Puts back what `swap_in` did (after it succeeded, when a later step failed).
void swap_back(std::span<BundleSwap> swaps);

// Swaps two names at once (atomically, both present); an error number otherwise: EINVAL,
// ENOTSUP or ENOSYS where the file system cannot.
int exchange_names_at(int from_dir, const char* from, int to_dir, const char* to);

// HUP, INT and TERM held back for the object's life, from the start of a run: a signal then
// stops the run only where it asks (`pending`), before the first swap; one that comes later
// is dropped, the work being done.
class HeldSignals {
 public:
  HeldSignals();
  ~HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

  // The first signal waiting, if any ("HUP", "INT", "TERM"); nothing otherwise.
  std::optional<std::string> pending() const;

 private:
  sigset_t old_;
};

}  // namespace harmoloom::root
