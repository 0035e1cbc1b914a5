// Start-up: the assembly order, the context thread, and the exits of a failed start.
#include "run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "commands.hpp"
#include "config.hpp"
#include "platform/thread_name.hpp"
#include "shell/app.hpp"

namespace harmoloom {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;
constexpr int kStartFailure = 101;

[[noreturn]] void fail_start(const char* message) {
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
  std::exit(kStartFailure);
}

void* build_context_thread(void* out) {
  platform::set_current_thread_name("context");
  try {
    *static_cast<std::optional<shell::Context>*>(out) = build_context();
  } catch (...) {
    fail_start("the generated context failed during its creation");
  }
  return nullptr;
}

// The context is large, generated data: build it on a thread of its own with a known stack
// instead of the main thread's.
shell::Context build_context_on_own_thread() {
  std::optional<shell::Context> context;
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextStack) != 0 ||
      pthread_create(&thread, &attr, build_context_thread, &context) != 0) {
    fail_start("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!context) fail_start("the generated context failed during its creation");
  return std::move(*context);
}

}  // namespace

void run() {
  shell::AppBuilder builder;
  builder.service(shell::opener_service());
  builder.service(shell::dialog_service());
  builder.command_handler(handle_command);
  auto context = build_context_on_own_thread();
  auto app = builder.build(std::move(context));
  if (!app) {
    std::string message = "error while running the application: " + app.error();
    fail_start(message.c_str());
  }
  app->run();
  std::exit(0);
}

}  // namespace harmoloom
