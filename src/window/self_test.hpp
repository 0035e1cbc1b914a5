// A check of the real bridge in a built installer: the window opens and its page starts as usual,
// its start-up calls going through the bridge as always; once the menu is shown and every call has
// its answer, one JSON line tells each call's route and answer and the time to the menu, and the
// process ends. A call refused, failed or unanswered in time, or a route no call took, fails it.
#pragma once

#include <chrono>
#include <memory>

#include "shell/app.hpp"
#include "shell/context.hpp"

namespace harmoloom {

class SelfTest {
 public:
  explicit SelfTest(std::chrono::milliseconds limit);
  ~SelfTest();
  SelfTest(const SelfTest&) = delete;
  SelfTest& operator=(const SelfTest&) = delete;

  // Before the application is built: watches its calls, and lets its page say when the menu shows.
  void attach(shell::AppBuilder& builder, shell::Context& context);
  // Once it is built: the time limit starts, and the check ends the application when it is done.
  void start(const shell::AppHandle& app);
  // After the application's loop has ended: 0 when the check passed; otherwise its line says why.
  int status();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace harmoloom
