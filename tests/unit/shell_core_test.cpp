// The shell's core and its services over a fake backend: what the page's calls get back, what
// reaches the toolkit, and how windows, late answers and quitting go, without a display.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_backend.hpp"
#include "shell/app.hpp"
#include "shell/backend.hpp"
#include "shell/bridge.hpp"
#include "shell/event_loop.hpp"
#include "test_support.hpp"
#include "window/config.hpp"

namespace {

using shell::Json;
using shell::WindowId;
using testing_support::FakeBackend;
using testing_support::FakeLoop;

// What a page's call got back: every answer the responder saw, and whether it was dropped.
struct Answer {
  int times = 0;
  bool dropped = false;
  Json reply;
};

struct Responder {
  std::shared_ptr<Answer> answer;
  ~Responder() {
    if (answer && answer->times == 0) answer->dropped = true;
  }
  Responder(std::shared_ptr<Answer> a) : answer(std::move(a)) {}
  Responder(Responder&& o) noexcept : answer(std::move(o.answer)) {}
  void operator()(shell::SchemeResponse r) {
    ++answer->times;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, "application/json");
    answer->reply = Json::parse(r.body);
  }
};

shell::Context test_context(int windows = 1) {
  shell::Context context;
  context.identity = {"Test App 2.0", "2.0.0", "org.example.test"};
  for (int i = 0; i < windows; ++i) {
    shell::WindowConfig w;
    w.label = i == 0 ? "main" : "second";
    w.title = "Test Window " + std::to_string(i);
    w.width = 500;
    w.height = 400;
    context.windows.push_back(w);
  }
  context.assets = harmoloom::ui_assets();
  for (const char* label : {"main", "second"}) {
    context.permissions.push_back(
        {label,
         {"app.version", "window.close", "window.set_resizable", "window.set_size",
          "window.start_dragging", "dialog.open", "dialog.message", "dialog.confirm",
          "opener.open_url", "install_plugins"},
         {"https://*", "mailto:*"}});
  }
  return context;
}

class Core : public ::testing::Test {
 protected:
  // Builds the application over the fake and lets its loop start (the windows are made).
  void start(shell::Context context = test_context(), shell::CommandHandler handler = nullptr,
             shell::CallObserver observer = nullptr) {
    auto owned = std::make_unique<FakeBackend>();
    backend = owned.get();
    shell::AppBuilder builder;
    builder.service(shell::opener_service()).service(shell::dialog_service());
    if (handler) builder.command_handler(std::move(handler));
    if (observer) builder.call_observer(std::move(observer));
    auto built = builder.build(std::move(context), std::move(owned));
    ASSERT_TRUE(built.has_value()) << built.error();
    app.emplace(std::move(*built));
    status = app->run();
  }

  // `sender` goes as the Origin header, or with a leading "referrer " as the Referer alone.
  std::shared_ptr<Answer> post(WindowId window, std::optional<std::string> body,
                               std::string sender = "app://localhost",
                               std::string path = "/__shell/call") {
    auto answer = std::make_shared<Answer>();
    shell::SchemeRequest request{"POST", path, sender, "", std::move(body)};
    if (sender.starts_with("referrer ")) {
      request.origin.clear();
      request.referrer = sender.substr(9);
    }
    backend->events->scheme_request(window, std::move(request), Responder(answer));
    backend->loop_->pump();
    return answer;
  }
  // A call the page waits for: answered before the loop turns, with its answer or a number.
  std::shared_ptr<Answer> call_at_once(std::string name, WindowId window = 1) {
    auto answer = std::make_shared<Answer>();
    shell::SchemeRequest request{"POST", "/__shell/call-at-once", "app://localhost", "",
                                 Json{{"name", name}, {"args", Json::object()}}.dump()};
    backend->events->scheme_request(window, std::move(request), Responder(answer));
    EXPECT_EQ(answer->times, 1) << name << " was not answered at once";
    return answer;
  }
  std::shared_ptr<Answer> await(Json number, WindowId window = 1) {
    return post(window, Json{{"await", number}}.dump());
  }
  std::shared_ptr<Answer> call(std::string name, Json args = Json::object(), WindowId window = 1) {
    return post(window, Json{{"name", name}, {"args", args}}.dump());
  }

  static Json ok(Json value) { return {{"ok", true}, {"value", value}}; }
  static Json failed(std::string text) { return {{"ok", false}, {"error", text}}; }

  FakeBackend* backend = nullptr;
  std::optional<shell::App> app;
  int status = -1;
};

TEST_F(Core, MakesTheWindowsWithTheirScriptsAndStartPage) {
  start(test_context(2));
  ASSERT_EQ(backend->windows.size(), 2u);
  const auto& main = backend->windows.at(1);
  EXPECT_EQ(main.config.label, "main");
  EXPECT_EQ(main.loads, (std::vector<std::string>{"app://localhost/"}));
  EXPECT_TRUE(main.shown);
  EXPECT_TRUE(main.focused);
  // The bridge first, then the page scripts of the window and opener services.
  ASSERT_EQ(main.scripts.size(), 3u);
  EXPECT_NE(main.scripts[0].find("\"app://localhost/__shell/call\""), std::string::npos);
  EXPECT_NE(main.scripts[1].find("data-shell-drag-region"), std::string::npos);
  EXPECT_NE(main.scripts[2].find("opener.open_url"), std::string::npos);
  EXPECT_EQ(backend->settings.app_name, "Test App 2.0");
  EXPECT_FALSE(backend->loop_->ended());
  EXPECT_EQ(status, 0);
}

TEST_F(Core, ServesTheBuiltInFilesToEveryRequestButACall) {
  start();
  // Only a POST to the call path is a call; anything else is a file, the entry page by default.
  for (const auto& [method, path] :
       {std::pair{"GET", "/"}, std::pair{"GET", "/__shell/call"}, std::pair{"PUT", "/__shell/call"},
        std::pair{"POST", "/somewhere"}}) {
    SCOPED_TRACE(std::string(method) + " " + path);
    int answered = 0;
    backend->events->scheme_request(1, {method, path, "app://localhost", "", std::string()},
                                    [&](shell::SchemeResponse r) {
                                      ++answered;
                                      EXPECT_EQ(r.status, 200);
                                      EXPECT_EQ(r.content_type, "text/html");
                                      EXPECT_NE(r.body.find("<html"), std::string::npos);
                                      EXPECT_TRUE(r.allow_origin.empty());
                                    });
    EXPECT_EQ(answered, 1);
  }
}

TEST_F(Core, CallsGetTheirAnswerOrTheirFailureTextOnce) {
  start();
  backend->button_held = true;
  struct Case {
    const char* name;
    std::optional<std::string> body;
    std::string origin;
    Json reply;
  };
  const Json no_dragging = failed("No mouse button is held to start dragging from");
  const Case cases[] = {
      {"version", R"({"name":"app.version"})", "app://localhost", ok("2.0.0")},
      {"resizable", R"({"name":"window.set_resizable","args":{"resizable":true}})",
       "app://localhost", ok(nullptr)},
      {"drag", R"({"name":"window.start_dragging"})", "app://localhost", ok(nullptr)},
      {"https link", R"({"name":"opener.open_url","args":{"url":"https://example.com/"}})",
       "app://localhost", ok(nullptr)},
      {"granted, nothing handles it", R"({"name":"install_plugins"})", "app://localhost",
       failed("Command install_plugins not found")},
      {"unknown command", R"({"name":"nope"})", "app://localhost",
       failed("Command nope not found")},
      {"not granted", R"({"name":"window.maximize"})", "app://localhost",
       failed("Command window.maximize not allowed by ACL")},
      {"file link", R"({"name":"opener.open_url","args":{"url":"file:///etc/passwd"}})",
       "app://localhost", failed("Command opener.open_url not allowed by ACL")},
      {"resizable not a flag", R"({"name":"window.set_resizable","args":{"resizable":"yes"}})",
       "app://localhost", failed("Invalid argument resizable: expected true or false")},
      {"size out of range", R"({"name":"window.set_size","args":{"width":500,"height":0}})",
       "app://localhost", failed("Invalid size: width and height must be numbers from 1 to 16384")},
      {"size not a number", R"({"name":"window.set_size","args":{"width":"500","height":400}})",
       "app://localhost", failed("Invalid size: width and height must be numbers from 1 to 16384")},
      {"message not text", R"({"name":"dialog.message","args":{"message":3}})", "app://localhost",
       failed("Invalid argument message: expected a string")},
      {"title not text", R"({"name":"dialog.confirm","args":{"message":"m","title":[]}})",
       "app://localhost", failed("Invalid argument title: expected a string")},
      {"button label not text", R"({"name":"dialog.confirm","args":{"message":"m","okLabel":1}})",
       "app://localhost", failed("Invalid argument okLabel: expected a string")},
      {"empty button label", R"({"name":"dialog.confirm","args":{"message":"m","cancelLabel":""}})",
       "app://localhost", failed("Invalid button label: it must not be empty")},
      {"unknown default button",
       R"({"name":"dialog.confirm","args":{"message":"m","defaultButton":"yes"}})",
       "app://localhost", failed(R"(Invalid defaultButton: it must be "ok" or "cancel")")},
      {"directory not a flag", R"({"name":"dialog.open","args":{"directory":"yes"}})",
       "app://localhost", failed("Invalid argument directory: expected true or false")},
      {"default path not text", R"({"name":"dialog.open","args":{"defaultPath":1}})",
       "app://localhost", failed("Invalid argument defaultPath: expected a string")},
      {"malformed", "[1]", "app://localhost", failed("Malformed call: not a JSON object")},
      {"unreadable", std::nullopt, "app://localhost",
       failed("Malformed call: the call could not be read")},
      {"own page by its address", R"({"name":"app.version"})", "referrer app://localhost/x?y",
       ok("2.0.0")},
      {"another origin", R"({"name":"app.version"})", "https://example.com",
       failed("Calls are accepted only from the application's own page")},
      {"an opaque origin", R"({"name":"app.version"})", "null",
       failed("Calls are accepted only from the application's own page")},
      {"another page by its address", R"({"name":"app.version"})",
       "referrer https://example.com/app://localhost/",
       failed("Calls are accepted only from the application's own page")},
      {"no origin", R"({"name":"app.version"})", "",
       failed("Calls are accepted only from the application's own page")},
      {"a look-alike origin", R"({"name":"app.version"})", "app://localhost.example.com",
       failed("Calls are accepted only from the application's own page")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = post(1, c.body, c.origin);
    EXPECT_EQ(answer->times, 1);
    EXPECT_EQ(answer->reply, c.reply);
  }
  // What was refused never reached the toolkit.
  EXPECT_TRUE(backend->windows.at(1).resizable);
  EXPECT_EQ(backend->drags, (std::vector<WindowId>{1}));
  EXPECT_EQ(backend->opened, (std::vector<std::string>{"https://example.com/"}));
  EXPECT_TRUE(backend->sizes.empty());
  EXPECT_TRUE(backend->boxes.empty());
  EXPECT_TRUE(backend->picks.empty());

  backend->button_held = false;
  EXPECT_EQ(call("window.start_dragging")->reply, no_dragging);
  backend->open_fails = "no application handles it";
  EXPECT_EQ(call("opener.open_url", {{"url", "mailto:a@example.com"}})->reply,
            failed("Failed to open mailto:a@example.com: no application handles it"));
}

TEST_F(Core, AnswersThatComeLaterArriveOnceThroughTheToolkit) {
  start();
  // Message box: the window's title unless the page gives one.
  auto message = call("dialog.message", {{"message", "Hello"}, {"kind", "error"}});
  auto confirm = call("dialog.confirm", {{"message", "Sure?"}, {"title", "Asking"}});
  ASSERT_EQ(backend->boxes.size(), 2u);
  EXPECT_EQ(backend->boxes[0].title, "Test Window 0");
  EXPECT_EQ(backend->boxes[0].kind, "error");
  EXPECT_FALSE(backend->boxes[0].confirm);
  EXPECT_EQ(backend->boxes[0].parent, std::optional<WindowId>(1));
  EXPECT_EQ(backend->boxes[1].title, "Asking");
  EXPECT_TRUE(backend->boxes[1].confirm);
  EXPECT_EQ(message->times + confirm->times, 0);
  backend->boxes[1].done(false);
  backend->boxes[0].done(true);
  backend->loop_->pump();
  EXPECT_EQ(message->reply, ok(nullptr));
  EXPECT_EQ(confirm->reply, ok(false));

  // A question's buttons carry their verbs, and Return may be Cancel's; a message has OK alone.
  auto verbs = call("dialog.confirm", {{"message", "Remove it?"},
                                       {"okLabel", "Uninstall"},
                                       {"cancelLabel", "Keep"},
                                       {"defaultButton", "cancel"}});
  auto plain = call("dialog.message", {{"message", "Done"}, {"defaultButton", "cancel"}});
  ASSERT_EQ(backend->boxes.size(), 4u);
  EXPECT_EQ(backend->boxes[0].buttons.ok, "OK");
  EXPECT_EQ(backend->boxes[1].buttons.cancel, "Cancel");
  EXPECT_FALSE(backend->boxes[1].buttons.cancel_is_default);
  EXPECT_EQ(backend->boxes[2].buttons.ok, "Uninstall");
  EXPECT_EQ(backend->boxes[2].buttons.cancel, "Keep");
  EXPECT_TRUE(backend->boxes[2].buttons.cancel_is_default);
  EXPECT_FALSE(backend->boxes[3].buttons.cancel_is_default);
  backend->boxes[2].done(true);
  backend->boxes[3].done(true);
  backend->loop_->pump();
  EXPECT_EQ(verbs->reply, ok(true));
  EXPECT_EQ(plain->reply, ok(nullptr));

  // Picker: a folder that does not exist yet starts in its parent; one path or all of them.
  using Paths = std::vector<std::string>;
  const testing_support::TempDir dir;
  struct Case {
    const char* name;
    Json args;
    std::optional<std::vector<std::string>> chosen;
    std::string start;
    Json reply;
  };
  const std::string existing = dir.path().string();
  const std::string missing = (dir.path() / "not-yet").string();
  const Case cases[] = {
      {"cancelled", {{"directory", true}}, std::nullopt, "", ok(nullptr)},
      {"one folder",
       {{"directory", true}, {"defaultPath", existing}},
       Paths{"/a"},
       existing,
       ok("/a")},
      {"missing start", {{"defaultPath", missing}}, Paths{"/a", "/b"}, existing, ok("/a")},
      {"nowhere", {{"defaultPath", "/no/such/place/x"}}, Paths{"/a"}, "", ok("/a")},
      {"many", {{"multiple", true}}, Paths{"/a", "/b"}, "", ok(Json::array({"/a", "/b"}))},
      {"many, none chosen", {{"multiple", true}}, Paths{}, "", ok(Json::array())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend->picks.clear();
    auto answer = call("dialog.open", c.args);
    ASSERT_EQ(backend->picks.size(), 1u);
    EXPECT_EQ(backend->picks[0].options.start_folder, c.start);
    EXPECT_EQ(answer->times, 0);
    backend->picks[0].done(c.chosen);
    backend->loop_->pump();
    EXPECT_EQ(answer->times, 1);
    EXPECT_EQ(answer->reply, c.reply);
  }

  // Size: answered with what the window took.
  auto taken = call("window.set_size", {{"width", 500}, {"height", 475.4}});
  auto refused = call("window.set_size", {{"width", 500}, {"height", 600}});
  ASSERT_EQ(backend->sizes.size(), 2u);
  EXPECT_EQ(backend->sizes[0].size.height, 475);
  backend->sizes[0].done(shell::Backend::Size{500, 475});
  backend->sizes[1].done(shell::Backend::Size{500, 400});
  backend->loop_->pump();
  EXPECT_EQ(taken->reply, ok(nullptr));
  EXPECT_EQ(refused->reply, failed("The window did not take the size 500x600 (it is 500x400)"));
}

TEST_F(Core, ACallMadeAtOnceIsAnsweredInItsResponseOrAwaitedOnce) {
  std::vector<shell::Reply> kept;
  start(test_context(2), [&](shell::Invoke& call, const shell::AppHandle&) {
    kept.push_back(std::move(call.reply));
    return true;
  });
  // Answered while it is dispatched: the answer is the response itself, refusals included.
  EXPECT_EQ(call_at_once("app.version")->reply, ok("2.0.0"));
  EXPECT_EQ(call_at_once("window.nope")->reply["ok"], false);

  // A command that answers later: a number, then the answer to whoever awaits that number,
  // whether the answer comes before or after the page asks, and from whichever thread.
  const Json first = call_at_once("install_plugins")->reply;
  const Json second = call_at_once("install_plugins")->reply;
  ASSERT_TRUE(first.contains("pending") && second.contains("pending"));
  EXPECT_NE(first["pending"], second["pending"]);
  auto waiting = await(first["pending"]);
  EXPECT_EQ(waiting->times, 0);
  std::thread([reply = std::move(kept.at(0))]() mutable { reply.resolve("done"); }).join();
  kept.at(1).reject("It failed");
  backend->loop_->pump();
  EXPECT_EQ(waiting->times, 1);
  EXPECT_EQ(waiting->reply, ok("done"));
  EXPECT_EQ(await(second["pending"])->reply, failed("It failed"));

  // Each answer is handed over once, to its own window; a number never given is refused.
  const Json no_such = failed("Malformed call: no such call waits");
  EXPECT_EQ(await(first["pending"])->reply, no_such);
  EXPECT_EQ(await(999)->reply, no_such);
  for (const char* body :
       {R"({"await":"1"})", R"({"await":-1})", R"({"await":99999999999999999999999})"}) {
    EXPECT_EQ(post(1, body)->reply, no_such) << body;
  }
  // Read as JSON: what is not JSON is no request to await anything.
  for (const char* body : {R"({"await":})", R"({"await":)", R"({"await":1x})"}) {
    EXPECT_EQ(post(1, body)->reply, failed("Malformed call: not a JSON object")) << body;
  }
  const Json third = call_at_once("install_plugins")->reply;
  EXPECT_EQ(await(third["pending"], 2)->reply, no_such);
  auto once = await(third["pending"]);
  EXPECT_EQ(await(third["pending"])->reply, failed("Malformed call: the call is awaited already"));

  // A window that closes takes its waiting calls with it; its late answer goes nowhere.
  backend->close(1);
  kept.at(2).resolve("late");
  backend->loop_->pump();
  EXPECT_EQ(once->times, 0);
  EXPECT_TRUE(once->dropped);
}

TEST_F(Core, AnObserverSeesEachCallsRouteAndAnswer) {
  std::vector<shell::Reply> kept;
  std::vector<std::string> seen;
  start(
      test_context(),
      [&](shell::Invoke& call, const shell::AppHandle&) {
        kept.push_back(std::move(call.reply));
        return true;
      },
      [&](const shell::CallEvent& e) {
        seen.push_back(std::to_string(e.id) + " " + e.window + " " + e.name + " " +
                       std::string(shell::call_route_name(e.route)) +
                       (!e.answered ? ""
                        : e.ok      ? " ok"
                                    : " failed: " + e.error));
      });
  call_at_once("app.version");
  call_at_once("window.nope");
  const Json later = call_at_once("install_plugins")->reply;
  kept.at(0).reject("It failed");
  backend->loop_->pump();
  await(later["pending"]);
  call("app.version");
  post(1, "not json");
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "1 main app.version atOnce",
                      "1 main app.version atOnce ok",
                      "2 main window.nope atOnce",
                      "2 main window.nope atOnce failed: Command window.nope not allowed by ACL",
                      "3 main install_plugins atOnce",
                      "3 main install_plugins awaited failed: It failed",
                      "4 main app.version posted",
                      "4 main app.version posted ok",
                      "5 main  posted",
                      "5 main  posted failed: Malformed call: not a JSON object",
                  }));
}

TEST_F(Core, TheApplicationsOwnCommandsAnswerToTheWindowsList) {
  std::vector<std::string> reached;
  auto context = test_context(2);
  context.permissions[1].commands = {"app.version"};  // "second" may not install
  start(std::move(context), [&](shell::Invoke& call, const shell::AppHandle&) {
    reached.push_back(call.command);
    call.reply.resolve(nullptr);
    return true;
  });
  EXPECT_EQ(call("install_plugins")->reply, ok(nullptr));
  EXPECT_EQ(call("install_plugins", Json::object(), 2)->reply,
            failed("Command install_plugins not allowed by ACL"));
  // No window may call it: to the page it is a name the application does not have.
  EXPECT_EQ(call("format_disk")->reply, failed("Command format_disk not found"));
  EXPECT_EQ(reached, std::vector<std::string>{"install_plugins"});
}

TEST_F(Core, AnswersForAWindowThatWentAreDropped) {
  std::vector<shell::Reply> kept;
  start(test_context(2), [&](shell::Invoke& call, const shell::AppHandle&) {
    kept.push_back(std::move(call.reply));
    return true;
  });
  auto box = call("dialog.message", {{"message", "m"}});
  auto size = call("window.set_size", {{"width", 300}, {"height", 300}});
  auto command = call("install_plugins");
  std::thread worker_answer;
  backend->close(1);
  EXPECT_FALSE(backend->loop_->ended());  // the second window is still open

  // The box and the size change end after their window: nothing reaches the page.
  backend->boxes.at(0).done(true);
  backend->sizes.at(0).done(std::nullopt);
  // A command's late answer from a worker thread is dropped as well.
  worker_answer = std::thread([reply = std::move(kept.at(0))]() mutable { reply.resolve("late"); });
  worker_answer.join();
  backend->loop_->pump();
  for (const auto& answer : {box, size, command}) {
    EXPECT_EQ(answer->times, 0);
    EXPECT_TRUE(answer->dropped);
  }
  EXPECT_EQ(call("window.close", Json::object(), 2)->reply, ok(nullptr));
  EXPECT_TRUE(backend->loop_->ended());
}

TEST_F(Core, CallsFromAWindowThatWentAreNotDelivered) {
  start(test_context(2));
  backend->close(2);
  auto answer = post(2, R"({"name":"window.set_resizable","args":{"resizable":true}})");
  EXPECT_EQ(answer->times, 0);
  EXPECT_TRUE(answer->dropped);
  EXPECT_EQ(call("app.version")->reply, ok("2.0.0"));
}

TEST_F(Core, QuitsWhenTheLastWindowCloses) {
  start(test_context(2));
  EXPECT_EQ(call("window.close", Json::object(), 2)->reply, ok(nullptr));
  EXPECT_TRUE(backend->windows.at(2).closed);
  EXPECT_FALSE(backend->loop_->ended());
  auto last = call("window.close");
  EXPECT_EQ(last->reply, ok(nullptr));  // answered before the window went
  EXPECT_TRUE(backend->loop_->ended());
  EXPECT_TRUE(backend->loop_->stopped);
}

TEST_F(Core, AQuitRequestWaitsForBackgroundWork) {
  std::optional<shell::AppHandle> handle;
  start(test_context(), [&](shell::Invoke& call, const shell::AppHandle& app) {
    handle.emplace(app);
    call.reply.resolve(nullptr);
    return true;
  });
  call("install_plugins");
  ASSERT_TRUE(handle);
  std::promise<void> release;
  std::promise<void> started;
  auto gate = release.get_future().share();
  handle->spawn([gate, &started] {
    started.set_value();
    gate.wait();
  });
  started.get_future().wait();
  // Not now: the Mac's backend answers NSTerminateLater, and gives its answer at the loop's stop.
  EXPECT_FALSE(backend->events->quit_requested());
  EXPECT_FALSE(backend->events->quit_requested());  // asked again, still not
  EXPECT_FALSE(backend->loop_->ended());            // the work goes on
  EXPECT_FALSE(backend->loop_->stopped);
  release.set_value();
  for (int i = 0; i < 500 && !backend->loop_->ended(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    backend->loop_->pump();
  }
  EXPECT_TRUE(backend->loop_->ended());
  EXPECT_TRUE(backend->loop_->stopped);
  EXPECT_FALSE(backend->windows.at(1).closed);
}

TEST_F(Core, AQuitRequestWithNothingRunningEndsAtOnce) {
  start();
  EXPECT_TRUE(backend->events->quit_requested());  // the process may end now
  EXPECT_TRUE(backend->loop_->ended());
}

TEST_F(Core, ThePagesAlertAndConfirmFollowThePermissions) {
  shell::Context context = test_context(2);
  context.permissions[1].commands = {"app.version"};  // "second" may not show boxes
  start(std::move(context));
  std::vector<int> answers;
  backend->events->script_dialog(1, true, "Go on?", [&](bool ok) { answers.push_back(ok); });
  ASSERT_EQ(backend->boxes.size(), 1u);
  EXPECT_EQ(backend->boxes[0].title, "Test Window 0");
  EXPECT_EQ(backend->boxes[0].message, "Go on?");
  EXPECT_EQ(backend->boxes[0].kind, "info");
  EXPECT_TRUE(backend->boxes[0].confirm);
  backend->boxes[0].done(true);
  // Refused: the answer of a dismissed box, and nothing shown.
  backend->events->script_dialog(2, true, "Go on?", [&](bool ok) { answers.push_back(ok); });
  backend->events->script_dialog(2, false, "Hi", [&](bool ok) { answers.push_back(ok); });
  EXPECT_EQ(backend->boxes.size(), 1u);
  EXPECT_EQ(answers, (std::vector<int>{1, 0, 0}));
}

TEST_F(Core, ACrashedPageIsLoadedAgainAndAWindowThatKeepsCrashingCloses) {
  start();
  for (int i = 0; i < 3; ++i) backend->events->web_process_ended(1);
  EXPECT_EQ(backend->windows.at(1).loads.size(), 4u);
  EXPECT_FALSE(backend->windows.at(1).closed);
  backend->events->web_process_ended(1);
  EXPECT_TRUE(backend->windows.at(1).closed);
  EXPECT_TRUE(backend->loop_->ended());
}

TEST_F(Core, NavigationStaysOnTheApplicationsOwnPages) {
  start();
  EXPECT_TRUE(backend->events->may_navigate(1, "app://localhost/settings"));
  EXPECT_FALSE(backend->events->may_navigate(1, "https://example.com/"));
  EXPECT_FALSE(backend->events->may_navigate(1, "app://localhost.example.com/"));
}

TEST_F(Core, AFailedStartNamesTheReasonAndEndsWith101) {
  struct Case {
    const char* name;
    std::function<void(shell::Context&, FakeBackend&)> setup;
    const char* reason;
  };
  const Case cases[] = {
      {"no such page", [](shell::Context& c, FakeBackend&) { c.assets = {}; },
       "the built-in files hold no page for \"index.html\""},
      {"label twice", [](shell::Context& c, FakeBackend&) { c.windows[1].label = "main"; },
       "a window labelled \"main\" already exists"},
      {"no size", [](shell::Context& c, FakeBackend&) { c.windows[0].width = 0; },
       "the window \"main\" has the size 0x400 (each side must be from 1 to 16384)"},
      {"min over max",
       [](shell::Context& c, FakeBackend&) {
         c.windows[0].min_width = 600;
         c.windows[0].max_width = 500;
       },
       "the window \"main\" has a minimum size larger than its maximum"},
      {"toolkit refuses", [](shell::Context&, FakeBackend& b) { b.refuse_windows = true; },
       "no room"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell::Context context = test_context(2);
    auto owned = std::make_unique<FakeBackend>();
    FakeBackend* fake = owned.get();
    c.setup(context, *fake);
    auto built = shell::AppBuilder().build(std::move(context), std::move(owned));
    ASSERT_TRUE(built.has_value());
    testing::internal::CaptureStderr();
    EXPECT_EQ(built->run(), 101);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("Failed to setup app: ") + c.reason + "\n");
    EXPECT_TRUE(fake->loop_->ended());
  }
}

TEST_F(Core, NoWindowsToMakeEndsAtOnce) {
  shell::Context context = test_context();
  context.windows.clear();
  start(std::move(context));
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(backend->loop_->ended());
}

}  // namespace
