// Running AppleScript on the main thread: the hand-over, its failures and the error rendering.
#include "elevation/apple_script.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "shell/event_loop.hpp"
#include "test_support.hpp"
#include "window/main_thread_script.hpp"

namespace {

using harmoloom::Result;
using testing_support::TempDir;

// A loop the test drives by hand: it says when a task was queued and runs the queue on demand.
class ManualLoop final : public shell::EventLoop {
 public:
  void run() override {}
  void run_queued() { drain(); }
  // Returns at once if a wake-up has already come, so a task queued before this call is not
  // missed. Clearing woken_ uses that wake-up up; it is a flag and not a count, so two tasks
  // queued before one call give a single return.
  void wait_until_queued() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return woken_; });
    woken_ = false;
  }

 protected:
  // Called on the thread that queues the task, here the worker, while the test waits in
  // wait_until_queued(); the mutex guards woken_ between the two.
  void wake() override {
    std::lock_guard lock(mutex_);
    woken_ = true;
    cv_.notify_all();
  }
  void stop() override {}

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool woken_ = false;
};

// The path goes in unescaped, inside single quotes for the shell and double quotes for
// AppleScript, so it must hold neither kind of quote nor a backslash.
std::string touch_script(const std::filesystem::path& p) {
  return "do shell script \"touch '" + p.string() + "'\"";
}

TEST(RenderErrorInfo, RendersKeysAndValuesAsTheirContent) {
  struct Case {
    const char* name;
    platform::ScriptErrorInfo info;
    std::string expected;
  };
  const Case cases[] = {
      {"empty", {}, "{}"},
      {"cancelled prompt",
       {{"NSAppleScriptErrorMessage", std::string("User canceled.")},
        {"NSAppleScriptErrorNumber", -128LL}},
       R"({"NSAppleScriptErrorMessage": "User canceled.", "NSAppleScriptErrorNumber": -128})"},
      {"range",
       {{"NSAppleScriptErrorRange", platform::ScriptRange{16, 4}}},
       R"({"NSAppleScriptErrorRange": {16, 4}})"},
      {"escapes in keys and texts",
       {{"k\"\\\n", std::string("a\"b\\c\nd\re\tf\x01g\x7fh \xC3\xA9")}},
       R"({"k\"\\\n": "a\"b\\c\nd\re\tf\u0001g\u007fh )"
       "\xC3\xA9\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(harmoloom::render_error_info(c.info), c.expected);
  }
}

TEST(ExecuteAppleScript, ReportsEachOutcome) {
  struct Case {
    const char* name;
    std::string source;
    Result<> expected;
  };
  // Text on standard error becomes the message and the exit status the number, 5 here. In the
  // compile error the range {16, 4} points into the source: "do shell script " takes characters 0
  // to 15, so the unclosed text "abc with its opening quote starts at 16 and is 4 long. The bytes
  // C0 AF are not valid UTF-8, so no script object is made and there is no dictionary to render.
  const Case cases[] = {
      {"success with output dropped", R"(do shell script "echo hello")", {}},
      {"non-zero exit", R"(do shell script "echo bad >&2; exit 5")",
       harmoloom::Failure(R"(AppleScript execution error: {"NSAppleScriptErrorMessage": "bad", )"
                          R"("NSAppleScriptErrorBriefMessage": "bad", )"
                          R"("NSAppleScriptErrorNumber": 5})")},
      {"compile error", R"(do shell script "abc)",
       harmoloom::Failure(
           "AppleScript execution error: {\"NSAppleScriptErrorMessage\": \"Expected “\\\"” but "
           "found end of script.\", \"NSAppleScriptErrorBriefMessage\": \"Expected “\\\"” but "
           "found end of script.\", \"NSAppleScriptErrorNumber\": -2741, "
           "\"NSAppleScriptErrorRange\": {16, 4}}")},
      {"not text", "do shell script \"\xC0\xAF\"",
       harmoloom::Failure("Could not initialize NSAppleScript")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(harmoloom::execute_apple_script(c.source), c.expected);
  }
}

TEST(ScriptErrorKind, FromTheEnginesNumber) {
  using harmoloom::ErrorKind;
  // The number is passed as a ScriptValue so that a case can also store it as text: "-128" as a
  // string must count as failed, not as cancelled.
  auto info = [](platform::ScriptValue number) {
    return platform::ScriptErrorInfo{{"NSAppleScriptErrorMessage", std::string("m")},
                                     {"NSAppleScriptErrorNumber", number}};
  };
  const std::pair<platform::ScriptErrorInfo, ErrorKind> cases[] = {
      {info(-128LL), ErrorKind::cancelled},
      {info(-60006LL), ErrorKind::cancelled},
      {info(-60005LL), ErrorKind::no_rights},
      {info(-60007LL), ErrorKind::no_rights},
      {info(1LL), ErrorKind::failed},
      {info(-2741LL), ErrorKind::failed},
      {info(std::string("-128")), ErrorKind::failed},
      {{{"NSAppleScriptErrorMessage", std::string("no number")}}, ErrorKind::failed},
  };
  for (const auto& [error_info, kind] : cases) {
    SCOPED_TRACE(harmoloom::render_error_info(error_info));
    EXPECT_EQ(harmoloom::script_error_kind(error_info), kind);
    const auto error = harmoloom::script_error(error_info);
    EXPECT_EQ(error.kind, kind);
    // The text has the same form for each kind, so callers that need to tell a cancelled prompt
    // from a failure must look at kind.
    EXPECT_EQ(error.text(),
              "AppleScript execution error: " + harmoloom::render_error_info(error_info));
  }
}

TEST(RunAppleScriptOnMainThread, WorkerWaitsWhileTheMainThreadRunsTheScript) {
  TempDir dir;
  auto loop = std::make_shared<ManualLoop>();
  shell::AppHandle app(loop);
  // A default Result<> is a success, so ok alone would prove little; the touched file shows that
  // the script really ran.
  Result<> ok, failed;
  std::thread worker([&] {
    ok = harmoloom::run_apple_script_on_main_thread(app, touch_script(dir / "ran"));
    failed = harmoloom::run_apple_script_on_main_thread(app, R"(do shell script "exit 3")");
  });
  loop->wait_until_queued();
  // Queued, not run: the worker never runs the script itself.
  EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
  loop->run_queued();
  // The worker queues its second script only after the first call has returned. Without this
  // second wait the queue could still be empty when it is run, and join() would then block
  // forever.
  loop->wait_until_queued();
  loop->run_queued();
  worker.join();
  EXPECT_TRUE(ok.has_value()) << ok.error();
  EXPECT_TRUE(std::filesystem::exists(dir / "ran"));
  // The command wrote nothing to standard error, so the engine's own sentence stands in for the
  // message; the number is still the exit status.
  EXPECT_EQ(failed,
            harmoloom::Failure(R"(AppleScript execution error: {"NSAppleScriptErrorMessage": )"
                               R"("The command exited with a non-zero status.", )"
                               R"("NSAppleScriptErrorBriefMessage": )"
                               R"("The command exited with a non-zero status.", )"
                               R"("NSAppleScriptErrorNumber": 3})"));
}

TEST(RunAppleScriptOnMainThread, WorksWithTheShellsEventLoop) {
  TempDir dir;
  auto loop = shell::EventLoop::create();
  shell::AppHandle app(loop);
  // Starts as a failure, so a worker that never stored its result would show.
  Result<> result = harmoloom::Failure("not run");
  std::thread worker([&] {
    result = harmoloom::run_apple_script_on_main_thread(app, touch_script(dir / "ran"));
    // Queued only once the result is stored, so run() keeps serving the script until then. Without
    // it run() would not return and the join below would not be reached.
    loop->post([&] { loop->quit(); });
  });
  loop->run();
  worker.join();
  EXPECT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(std::filesystem::exists(dir / "ran"));
}

TEST(RunAppleScriptOnMainThread, OnTheMainThreadRunsAtOnce) {
  TempDir dir;
  auto loop = shell::EventLoop::create();  // never run: a queued task would wait forever
  shell::AppHandle app(loop);
  // This thread made the loop and so counts as the main thread. That the call returns at all shows
  // the script did not go through the queue.
  EXPECT_TRUE(harmoloom::run_apple_script_on_main_thread(app, touch_script(dir / "ran")));
  EXPECT_TRUE(std::filesystem::exists(dir / "ran"));
  // rfind with position 0 can match only at the very start, so 0 means the text has this prefix
  // and npos that it has not.
  EXPECT_EQ(harmoloom::run_apple_script_on_main_thread(app, R"(do shell script "exit 9")")
                .error()
                .rfind("AppleScript execution error: {", 0),
            0u);
}

TEST(RunAppleScriptOnMainThread, RefusedAfterTheLoopHasEnded) {
  TempDir dir;
  auto loop = shell::EventLoop::create();
  shell::AppHandle app(loop);
  // Ending the loop before it ever ran is enough for the refusal. It holds on the main thread too,
  // although a script there needs no queue.
  loop->quit();
  const Result<> expected = harmoloom::Failure(
      "Could not switch to main thread: runtime error: the event loop has ended");
  EXPECT_EQ(harmoloom::run_apple_script_on_main_thread(app, touch_script(dir / "a")), expected);
  Result<> from_worker;
  // Joined in the same statement, so from_worker can be read below without a lock.
  std::thread([&] {
    from_worker = harmoloom::run_apple_script_on_main_thread(app, touch_script(dir / "b"));
  }).join();
  EXPECT_EQ(from_worker, expected);
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));
  EXPECT_FALSE(std::filesystem::exists(dir / "b"));
}

TEST(RunAppleScriptOnMainThread, TaskDroppedUnrunClosesTheChannel) {
  TempDir dir;
  auto loop = std::make_shared<ManualLoop>();
  shell::AppHandle app(loop);
  Result<> result;
  std::thread worker(
      [&] { result = harmoloom::run_apple_script_on_main_thread(app, touch_script(dir / "ran")); });
  // The task must be in the queue before quit(). If the loop ended first, the worker would be
  // refused with the "Could not switch to main thread" error instead of seeing its channel close.
  loop->wait_until_queued();
  loop->quit();  // drops the queued task
  // Returns only because dropping the task also destroys its end of the channel, which wakes the
  // waiting worker with an error.
  worker.join();
  EXPECT_EQ(result, harmoloom::Failure(
                        "No result received from main thread: receiving on a closed channel"));
  EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
}

}  // namespace
