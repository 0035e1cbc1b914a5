// Start-up: the assembly order, the context thread, and the messages of a failed start.
#include "window/run.hpp"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/thread_name.hpp"
#include "shell/app.hpp"
#include "window/commands.hpp"
#include "window/config.hpp"
#include "window/self_test.hpp"

namespace harmoloom {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;
constexpr int kStartFailure = 101;
// Long enough for a cold start on a loaded machine; a dead bridge never gets there.
constexpr std::chrono::seconds kSelfTestLimit{30};

int fail_start(const std::string& message) {
  std::fputs(message.c_str(), stderr);
  std::fputc('\n', stderr);
  return kStartFailure;
}

struct ContextJob {
  std::optional<shell::Context> context;
};

void* build_context_thread(void* job) {
  platform::set_current_thread_name("context");
  try {
    static_cast<ContextJob*>(job)->context = build_context();
  } catch (...) {
    // Reported by the main thread, which finds no context.
  }
  return nullptr;
}

// The context is large, generated data: build it on a thread of its own with a known stack
// instead of the main thread's.
platform::Result<shell::Context> build_context_on_own_thread() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_t thread;
  const bool made = pthread_attr_init(&attr) == 0;
  const bool started = made && pthread_attr_setstacksize(&attr, kContextStack) == 0 &&
                       pthread_create(&thread, &attr, build_context_thread, &job) == 0;
  if (made) pthread_attr_destroy(&attr);
  if (!started) return platform::Failure("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!job.context) return platform::Failure("the generated context failed during its creation");
  return std::move(*job.context);
}

}  // namespace

int run(WindowOptions options) {
  shell::AppBuilder builder;
  builder.service(shell::opener_service());
  builder.service(shell::dialog_service());
  builder.command_handler(handle_command);
  auto context = build_context_on_own_thread();
  if (!context) return fail_start(context.error());
  // A test build allows automation; the one who starts it asks for it.
  context->automation = context->automation && options.automation;
  std::optional<SelfTest> self_test;
  if (options.self_test) self_test.emplace(kSelfTestLimit).attach(builder, *context);
  auto app = builder.build(std::move(*context));
  if (!app) return fail_start("error while running the application: " + app.error());
  if (self_test) self_test->start(app->handle());
  const int status = app->run();
  return self_test && status == 0 ? self_test->status() : status;
}

}  // namespace harmoloom
