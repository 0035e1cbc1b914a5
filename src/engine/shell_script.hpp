// A shell command built as a list of steps, each with its undo, so that the text that runs as
// root reads as what it does: tidying first, then phases of steps that either all succeed or are
// undone, then what follows success.
//
// The text has this shape (a phase without any undo is a plain chain of steps):
//
//   PROLOGUE; { TIDY; TIDY; } 2>/dev/null; REQUIRED && if STEP && STEP; then
//     if STEP && STEP; then FINALLY; FINALLY; exit 0;
//     else s=$?; UNDO; UNDO; CLOSING; exit $s; fi;
//   else s=$?; UNDO; CLOSING; exit $s; fi
//
// A failing phase undoes its own steps, last first, and exits with the failing step's status; a
// later phase runs only when every step before it succeeded.
#pragma once

#include <deque>
#include <string>
#include <vector>

namespace harmoloom {

class ShellScript {
 public:
  class Phase {
   public:
    // A step: one command, pipeline or brace group (never a bare list joined by && or ||). When
    // it or a later step of this phase fails, `undo` runs (none when empty), whether or not this
    // step itself had completed: it must be harmless either way.
    Phase& step(std::string run, std::string undo = {});
    // A step whose undo runs only if the step completed, as the command's own state records it
    // (a variable set when the step succeeds), never guessed from what the disk shows.
    Phase& tracked_step(std::string run, std::string undo);
    // Runs after the undos of a failed phase.
    Phase& closing(std::string command);

    bool empty() const { return steps_.empty(); }

   private:
    friend class ShellScript;
    struct Step {
      std::string run;
      std::string undo;
      bool tracked = false;
    };
    std::vector<Step> steps_;
    std::vector<std::string> closing_;
  };

  // Set-up that precedes everything (the file mode mask, helper functions), joined by "; ".
  ShellScript& prologue(std::string command);
  // Tidying before the work: its failures and its error output are ignored.
  ShellScript& tidy(std::string command);
  // Must succeed before the first phase; nothing to undo.
  ShellScript& require(std::string command);
  // A new phase, run when the one before it succeeded.
  Phase& phase();
  // Runs when the last phase succeeded; the command then exits 0.
  ShellScript& finally(std::string command);

  std::string text() const;

 private:
  std::string phases_from(std::size_t index, int& tracked) const;

  std::vector<std::string> prologue_, tidy_, require_, finally_;
  std::deque<Phase> phases_;  // a deque: the Phase& handed out stays valid
};

}  // namespace harmoloom
