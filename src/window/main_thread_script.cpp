// The hand-over of a script to the main thread and back.
#include "window/main_thread_script.hpp"

#include <future>
#include <utility>

#include "elevation/apple_script.hpp"
#include "elevation/runners.hpp"

namespace harmoloom {

Result<> run_apple_script_on_main_thread(const shell::AppHandle& app, std::string source) {
  std::promise<Result<>> sender;
  std::future<Result<>> receiver = sender.get_future();
  // The task owns the sending end: dropped unrun, it breaks the promise and the wait below ends.
  auto handed_over =
      app.run_on_main_thread([sender = std::move(sender), source = std::move(source)]() mutable {
        sender.set_value(execute_apple_script(source));
      });
  if (!handed_over) return Failure("Could not switch to main thread: " + handed_over.error());
  try {
    return receiver.get();
  } catch (const std::future_error&) {
    return Failure("No result received from main thread: receiving on a closed channel");
  }
}

Elevate elevate_on_main_thread(const shell::AppHandle& app, std::string product) {
  return [app, product = std::move(product)](const std::string& command, ElevationPurpose purpose) {
    return run_apple_script_on_main_thread(
        app, build_elevated_script(command, elevation_prompt(product, purpose)));
  };
}

}  // namespace harmoloom
