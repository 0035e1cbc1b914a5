// The hand-over of a script to the main thread and back.
#include "window/main_thread_script.hpp"

#include <cstdlib>
#include <future>
#include <utility>

#include "elevation/apple_script.hpp"
#include "elevation/runners.hpp"
#include "platform/child_process.hpp"

namespace harmoloom {

namespace {

// Test builds only: HARMOLOOM_TEST_PROMPT names a program that stands for the system's password
// prompt. It runs on the main thread right before the script and holds it as the prompt does on a
// Mac (where the prompt always comes), so the end-to-end tests can look at the window meanwhile.
Result<> run_test_prompt() {
#ifdef HARMOLOOM_TEST_BUILD
  const char* helper = std::getenv("HARMOLOOM_TEST_PROMPT");
  if (!helper || !*helper) return {};
  auto done = platform::run_child(
      {.argv = {helper}, .environment = std::nullopt, .close_other_descriptors = true});
  if (!done)
    return Failure("The test prompt did not start: " + platform::os_error_text(done.error()));
  if (done->status != 0) return Failure("User canceled.");
#endif
  return {};
}

}  // namespace

Result<> run_apple_script_on_main_thread(const shell::AppHandle& app, std::string source) {
  std::promise<Result<>> sender;
  std::future<Result<>> receiver = sender.get_future();
  // The task owns the sending end: dropped unrun, it breaks the promise and the wait below ends.
  auto handed_over =
      app.run_on_main_thread([sender = std::move(sender), source = std::move(source)]() mutable {
        Result<> allowed = run_test_prompt();
        sender.set_value(allowed ? execute_apple_script(source) : std::move(allowed));
      });
  if (!handed_over) return Failure("Could not switch to main thread: " + handed_over.error());
  try {
    return receiver.get();
  } catch (const std::future_error&) {
    return Failure("No result received from main thread: receiving on a closed channel");
  }
}

Elevate elevate_on_main_thread(const shell::AppHandle& app, std::string product) {
  return [app, product = std::move(product)](const RootCall& call,
                                             ElevationPurpose purpose) -> Result<> {
    // Hashed here, on the install's worker: the main thread only shows the prompt.
    auto command = call.command();
    if (!command) return Failure(command.error());
    return run_apple_script_on_main_thread(
        app, build_elevated_script(*command, elevation_prompt(product, purpose)));
  };
}

}  // namespace harmoloom
