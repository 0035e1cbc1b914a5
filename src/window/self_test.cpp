// The self-check of the bridge: the calls as the bridge saw them, the page's word that the menu is
// shown, the time limit, and the one line that tells the outcome.
#include "window/self_test.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/bridge.hpp"

namespace harmoloom {

namespace {

using nlohmann::json;

constexpr std::string_view kService = "self_test";
constexpr std::string_view kMenuShown = "self_test.menu_shown";
// Answered from a task, so that the awaited route is taken whatever the start-up asks: the page's
// own calls all answer at once when nothing is installed.
constexpr std::string_view kAwaited = "self_test.awaited";

// The page marks its content mounted once its start-up calls have been answered; the menu shown
// inside it is the screen a user first sees.
constexpr const char* kPageScript = R"JS((() => {
  const invoke = window.__shell && window.__shell.invoke;
  if (!invoke || window.top !== window) return;
  const shown = () => document.querySelector('.content.mounted .menu-screen') !== null;
  let told = false;
  const observer = new MutationObserver(() => tell());
  const tell = () => {
    if (told || !shown()) return;
    told = true;
    observer.disconnect();
    invoke('self_test.menu_shown', {}).catch(() => {});
  };
  const watch = () => {
    invoke('self_test.awaited', {}).catch(() => {});
    observer.observe(document.documentElement, { subtree: true, childList: true, attributes: true });
    tell();
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', watch);
  else watch();
})();
)JS";

}  // namespace

struct SelfTest::State {
  struct Call {
    std::uint64_t id = 0;
    std::string name;
    shell::CallRoute route = shell::CallRoute::posted;
    bool answered = false;
    bool ok = false;
    std::string error;
  };

  std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
  std::chrono::milliseconds limit{0};
  // Main thread only.
  std::vector<Call> calls;
  std::optional<long long> menu_ms;
  std::optional<shell::AppHandle> app;
  std::optional<int> outcome;
  // Shared with the timer.
  std::mutex mutex;
  std::condition_variable woken;
  bool ended = false;
  std::thread timer;

  void observe(const shell::CallEvent& event) {
    if (event.name == kMenuShown) return;
    auto found = std::ranges::find(calls, event.id, &Call::id);
    if (found == calls.end()) {
      Call call;
      call.id = event.id;
      call.name = event.name.empty() ? "(unreadable call)" : event.name;
      call.route = event.route;
      calls.push_back(std::move(call));
      return;
    }
    found->route = event.route;
    found->answered = event.answered;
    found->ok = event.ok;
    found->error = event.error;
    settle();
  }

  void menu_shown() {
    menu_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - began)
                  .count();
    settle();
  }

  // Done once the menu is shown and every call has its answer.
  void settle() {
    if (outcome || !menu_ms) return;
    if (std::ranges::any_of(calls, [](const Call& c) { return !c.answered; })) return;
    for (const auto& call : calls) {
      if (!call.ok) return finish(1, call.name + " failed: " + call.error);
    }
    for (auto route : {shell::CallRoute::at_once, shell::CallRoute::awaited}) {
      if (std::ranges::none_of(calls, [&](const Call& c) { return c.route == route; })) {
        return finish(1, "no call took the route " + std::string(shell::call_route_name(route)));
      }
    }
    finish(0, "");
  }

  void timed_out() {
    if (outcome) return;
    const std::string within = " within " + std::to_string(limit.count() / 1000) + " s";
    for (const auto& call : calls) {
      if (!call.answered) return finish(1, call.name + " was not answered" + within);
    }
    finish(1, "the menu was not shown" + within);
  }

  void finish(int status, const std::string& reason) {
    outcome = status;
    json line{{"selfTest", status == 0 ? "passed" : "failed"}};
    if (!reason.empty()) line["reason"] = reason;
    line["menuMs"] = menu_ms ? json(*menu_ms) : json(nullptr);
    json listed = json::array();
    for (const auto& call : calls) {
      json item{{"name", call.name},
                {"route", shell::call_route_name(call.route)},
                {"answered", call.answered}};
      if (call.answered) item["ok"] = call.ok;
      if (call.answered && !call.ok) item["error"] = call.error;
      listed.push_back(std::move(item));
    }
    line["calls"] = std::move(listed);
    std::fputs((line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n").c_str(), stdout);
    std::fflush(stdout);
    {
      std::lock_guard lock(mutex);
      ended = true;
    }
    woken.notify_all();
    if (app) app->quit();
  }
};

namespace {

class SelfTestService final : public shell::Service {
 public:
  explicit SelfTestService(std::shared_ptr<SelfTest::State> state) : state_(std::move(state)) {}
  std::string_view name() const override { return kService; }
  std::string page_script() const override { return kPageScript; }
  bool handle(std::string_view command, shell::Invoke& call, const shell::AppHandle& app) override {
    if (command == "awaited") {
      app.spawn([reply = std::move(call.reply)]() mutable { reply.resolve(nullptr); });
      return true;
    }
    if (command != "menu_shown") return false;
    call.reply.resolve(nullptr);
    state_->menu_shown();
    return true;
  }

 private:
  std::shared_ptr<SelfTest::State> state_;
};

}  // namespace

SelfTest::SelfTest(std::chrono::milliseconds limit) : state_(std::make_shared<State>()) {
  state_->limit = limit;
}

SelfTest::~SelfTest() {
  {
    std::lock_guard lock(state_->mutex);
    state_->ended = true;
  }
  state_->woken.notify_all();
  if (state_->timer.joinable()) state_->timer.join();
}

void SelfTest::attach(shell::AppBuilder& builder, shell::Context& context) {
  builder.service(std::make_unique<SelfTestService>(state_));
  builder.call_observer([state = state_](const shell::CallEvent& event) { state->observe(event); });
  for (auto& allowed : context.permissions) {
    allowed.commands.emplace_back(kMenuShown);
    allowed.commands.emplace_back(kAwaited);
  }
}

void SelfTest::start(const shell::AppHandle& app) {
  state_->app = app;
  state_->timer = std::thread([state = state_, app] {
    std::unique_lock lock(state->mutex);
    const auto deadline = state->began + state->limit;
    if (state->woken.wait_until(lock, deadline, [&] { return state->ended; })) return;
    lock.unlock();
    (void)app.run_on_main_thread([state] { state->timed_out(); });
  });
}

int SelfTest::status() {
  // The window closed (or the loop ended) before the check was done.
  if (!state_->outcome) {
    state_->app.reset();
    state_->finish(1, "the window closed before the menu was shown and every call answered");
  }
  return *state_->outcome;
}

}  // namespace harmoloom
