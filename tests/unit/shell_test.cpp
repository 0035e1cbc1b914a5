// The window shell's platform-neutral parts: built-in file lookup and decompression, the
// permission check, the call protocol and its routing, and the main-thread task queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/event_loop.hpp"
#include "shell/permissions.hpp"
#include "test_support.hpp"
#include "window/config.hpp"

namespace {

using shell::Json;

// ---- built-in files ------------------------------------------------------------------------

const shell::Asset kFiles[] = {
    {"_app/immutable/entry/start.js", {}},
    {"a b.png", {}},
    {"about.html", {}},
    {"docs/index.html", {}},
    {"index.html", {}},
};
// The entries stand in byte order of their paths, `_` before `a` and the space in `a b.png` before
// the `b` of `about.html`, the order the real table is held to further down. Put a new entry in
// its sorted place. The data is left empty because these entries are only looked up, not
// decompressed.
const shell::AssetTable kTable{kFiles};

TEST(AssetLookup, FollowsTheFallbackOrderAndOnlyFindsTableEntries) {
  struct Case {
    const char* name;
    const char* request;
    const char* expected;
  };
  // Traced through the fallbacks: `/about` has no entry of its own, so `about.html` answers;
  // `/docs` matches neither `docs` nor `docs.html`, so `docs/index.html` does. `/about//` loses
  // one slash, and the `about/` that remains matches nothing, which leaves the entry page. Paths
  // that climb with `..`, plain or escaped, also end at a table entry.
  const Case cases[] = {
      {"empty", "", "index.html"},
      {"root", "/", "index.html"},
      {"double slash", "//", "index.html"},
      {"file itself", "/_app/immutable/entry/start.js", "_app/immutable/entry/start.js"},
      {"unknown path", "/settings/advanced", "index.html"},
      {"html fallback", "/about", "about.html"},
      {"trailing slash dropped", "/about/", "about.html"},
      {"folder index", "/docs", "docs/index.html"},
      {"folder index with slash", "/docs/", "docs/index.html"},
      {"percent escapes", "/a%20b.png", "a b.png"},
      {"escaped slash", "/_app%2Fimmutable%2Fentry%2Fstart.js", "_app/immutable/entry/start.js"},
      {"dot dot inside", "/_app/../index.html", "index.html"},
      {"dot dot out", "/../../etc/passwd", "index.html"},
      {"escaped dot dot", "/%2e%2e/%2e%2e/etc/passwd", "index.html"},
      {"no leading slash", "about", "about.html"},
      {"only one slash dropped", "/about//", "index.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const shell::Asset* found = shell::find_asset(kTable, c.request);
    // Must stop the test here, since the next line reads through the pointer.
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->path, c.expected);
  }
}

// The last fallback is itself a table entry, so a table without `index.html` has nothing to fall
// back on and the lookup yields null. Callers have to check for that even when the request is `/`.
TEST(AssetLookup, WithoutAnEntryPageUnknownPathsFindNothing) {
  const shell::Asset files[] = {{"app.js", {}}};
  EXPECT_EQ(shell::find_asset({files}, "/nope"), nullptr);
  EXPECT_EQ(shell::find_asset({files}, "/"), nullptr);
  ASSERT_NE(shell::find_asset({files}, "/app.js"), nullptr);
}

TEST(AssetLookup, PercentDecoding) {
  struct Case {
    const char* in;
    std::string out;
  };
  // An escape counts only with two hex digits after the percent sign, in either case; `%zz`, `%4`
  // and a trailing `%` pass through unchanged. `%00x` decodes to two bytes, the first of them
  // zero, so the expected text needs its length given: built from a plain literal it would end
  // before the first byte.
  const Case cases[] = {
      {"plain", "plain"}, {"%41%62", "Ab"},
      {"%zz", "%zz"},     {"100%", "100%"},
      {"%4", "%4"},       {"%E2%9C%93", "\xE2\x9C\x93"},
      {"a%2fb", "a/b"},   {"%00x", std::string("\0x", 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(shell::decode_percent(c.in), c.out);
  }
}

TEST(AssetLookup, ContentTypesByExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  // What follows the last dot decides, ignoring case: `start.n4vRe2aT.js` is a script and
  // `LOGO.PNG` an image. The dot must be in the last path segment, so `dir.js/file` has no
  // extension and gets the general binary type, as `README` does.
  const Case cases[] = {
      {"index.html", "text/html"},
      {"_app/immutable/entry/start.n4vRe2aT.js", "text/javascript"},
      {"_app/immutable/assets/2.SClg3wX9.css", "text/css"},
      {"_app/version.json", "application/json"},
      {"Orvellia Logo White.png", "image/png"},
      {"LOGO.PNG", "image/png"},
      {"icon.svg", "image/svg+xml"},
      {"font.woff2", "font/woff2"},
      {"README", "application/octet-stream"},
      {"dir.js/file", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(shell::content_type_for(c.path), c.type);
  }
}

TEST(BuiltInFiles, AreSortedRelativeAndEachDecompresses) {
  const shell::AssetTable table = harmoloom::ui_assets();
  ASSERT_FALSE(table.files.empty());
  std::vector<std::string_view> paths;
  for (const auto& f : table.files) paths.push_back(f.path);
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
  // adjacent_find compares neighbours only, so it proves there are no duplicates just because the
  // line above has established the order.
  EXPECT_TRUE(std::adjacent_find(paths.begin(), paths.end()) == paths.end());
  for (const auto& f : table.files) {
    SCOPED_TRACE(std::string(f.path));
    EXPECT_FALSE(f.path.starts_with('/'));
    auto bytes = shell::decompress_asset(f);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
  }
  const shell::Asset* entry = shell::find_asset(table, "/");
  ASSERT_NE(entry, nullptr);
  auto html = shell::decompress_asset(*entry);
  ASSERT_TRUE(html.has_value());
  // Decompression that succeeds could still yield the wrong bytes; finding the opening tag shows
  // that the entry page really is a page.
  EXPECT_NE(std::string(html->begin(), html->end()).find("<html"), std::string::npos);
}

TEST(BuiltInFiles, DamagedDataIsAnErrorNotACrash) {
  const shell::AssetTable table = harmoloom::ui_assets();
  const shell::Asset* entry = shell::find_asset(table, "/");
  ASSERT_NE(entry, nullptr);
  // Makes sure that half of the data is still a real, non-empty beginning of a stream, so the next
  // step tests a cut-off file and not an empty one.
  ASSERT_GT(entry->brotli.size(), 4u);

  // The first half of a valid stream decodes without complaint until the input runs out. That must
  // come back as an error naming the file, not as a shortened page.
  const shell::Asset truncated{"index.html", entry->brotli.first(entry->brotli.size() / 2)};
  auto a = shell::decompress_asset(truncated);
  ASSERT_FALSE(a.has_value());
  EXPECT_NE(a.error().find("index.html"), std::string::npos);

  const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  EXPECT_FALSE(shell::decompress_asset({"x.js", garbage}).has_value());
}

// ---- permissions ---------------------------------------------------------------------------

TEST(Permissions, TheMainWindowMayCallWhatThePageUsesAndNothingElse) {
  const shell::Context context = harmoloom::build_context();
  struct Case {
    const char* name;
    const char* window;
    const char* command;
    Json args;
    bool allowed;
  };
  // The arguments matter only to the opener: the other commands are decided by window and name, so
  // an empty object is enough for them. A missing or numeric `url` has to end in a plain refusal,
  // without an exception from reading the JSON. `https:/example.com` has one slash too few to
  // count as https.
  const Case cases[] = {
      {"version", "main", "app.version", Json::object(), true},
      {"close", "main", "window.close", Json::object(), true},
      {"resizable", "main", "window.set_resizable", Json::object(), true},
      {"size", "main", "window.set_size", Json::object(), true},
      {"drag", "main", "window.start_dragging", Json::object(), true},
      {"picker", "main", "dialog.open", Json::object(), true},
      {"message", "main", "dialog.message", Json::object(), true},
      {"confirm", "main", "dialog.confirm", Json::object(), true},
      {"maximize", "main", "window.maximize", Json::object(), false},
      {"set_position", "main", "window.set_position", Json::object(), false},
      {"dialog save", "main", "dialog.save", Json::object(), false},
      {"other window", "other", "app.version", Json::object(), false},
      {"install", "main", "install_plugins", Json::object(), true},
      {"uninstall", "main", "uninstall_plugins", Json::object(), true},
      {"check", "main", "check_existing_plugins", Json::object(), true},
      {"install from another window", "other", "install_plugins", Json::object(), false},
      {"a command the installer does not have", "main", "format_disk", Json::object(), false},
      {"https", "main", "opener.open_url", {{"url", "https://example.com/a?b=c"}}, true},
      {"http", "main", "opener.open_url", {{"url", "http://example.com"}}, true},
      {"mailto", "main", "opener.open_url", {{"url", "mailto:someone@example.com"}}, true},
      {"tel", "main", "opener.open_url", {{"url", "tel:+15550100"}}, true},
      {"file", "main", "opener.open_url", {{"url", "file:///etc/passwd"}}, false},
      {"javascript", "main", "opener.open_url", {{"url", "javascript:alert(1)"}}, false},
      {"scheme-relative", "main", "opener.open_url", {{"url", "//example.com"}}, false},
      {"https look-alike", "main", "opener.open_url", {{"url", "https:/example.com"}}, false},
      {"no url", "main", "opener.open_url", Json::object(), false},
      {"url not text", "main", "opener.open_url", {{"url", 42}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shell::call_allowed(context.permissions, c.window, c.command, c.args), c.allowed);
  }
  // The dispatcher's refusals further down expect this same wording.
  EXPECT_EQ(shell::refusal_text("window.maximize"), "Command window.maximize not allowed by ACL");
}

TEST(Permissions, TheOpenerTakesFileAddressesOfThePlugInFoldersAlone) {
  // The page shows a stray copy's folder in the file manager: the system's and the user's own
  // folders of the formats hosts look for in both, addressed as the page's encodeURI makes them.
  const testing_support::ScopedEnv home("HOME", "/Users/Ada Lovelace");
  // Has to come after HOME is set, because the user's own plug-in folders are worked out from it
  // while the context is built.
  const shell::Context context = harmoloom::build_context();
  struct Case {
    const char* url;
    bool allowed;
  };
  // The space in HOME makes the encoding visible: the address with `%20` is allowed, the same
  // folder with a raw space is not. One trailing slash is accepted, but nothing below a folder, no
  // parent of it, no `..` path and no address with a host name.
  const Case cases[] = {
      {"file:///Library/Audio/Plug-Ins/VST3", true},
      {"file:///Library/Audio/Plug-Ins/VST3/", true},
      {"file:///Library/Audio/Plug-Ins/Components", true},
      {"file:///Users/Ada%20Lovelace/Library/Audio/Plug-Ins/VST3", true},
      {"file:///Users/Ada%20Lovelace/Library/Audio/Plug-Ins/Components/", true},
      {"file:///Users/Ada Lovelace/Library/Audio/Plug-Ins/VST3", false},
      {"file:///Users/someone/Library/Audio/Plug-Ins/VST3", false},
      {"file:///Library/Audio/Plug-Ins/VST3/Harmoloom.vst3", false},
      {"file:///Library/Audio/Plug-Ins/VST3/../../../../etc", false},
      {"file:///Library/Audio/Plug-Ins", false},
      {"file:///Library/Application%20Support/Avid/Audio/Plug-Ins", false},
      {"file://host/Library/Audio/Plug-Ins/VST3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(shell::call_allowed(context.permissions, "main", "opener.open_url", {{"url", c.url}}),
              c.allowed);
  }
  EXPECT_TRUE(shell::call_allowed(context.permissions, "main", "inspect_installation", {}));
}

TEST(Permissions, GlobMatching) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // A star stands for any run of characters, slashes included, or for none, so `a**` matches `a`.
  // The pattern must cover the whole text: `*.js` fails on `x.js.map`, and `a*b*c` fails on `aXbY`
  // because no `c` is left to find. Case counts, and a star in the text is an ordinary character.
  const Case cases[] = {
      {"https://*", "https://", true},
      {"https://*", "https://x/y*z", true},
      {"https://*", "http://x", false},
      {"mailto:*", "MAILTO:x", false},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},
      {"*", "", true},
      {"", "x", false},
      {"a**", "a", true},
      {"*.js", "x.js.map", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
    EXPECT_EQ(shell::glob_match(c.pattern, c.text), c.match);
  }
}

// ---- call protocol -------------------------------------------------------------------------

TEST(BridgeProtocol, ReadsCallsAndRefusesMalformedOnes) {
  auto ok = shell::parse_request(R"({"name":"install_plugins","args":{"options":{"a":1}}})");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->name, "install_plugins");
  EXPECT_EQ(ok->args, Json({{"options", {{"a", 1}}}}));

  auto no_args = shell::parse_request(R"({"name":"app.version"})");
  ASSERT_TRUE(no_args.has_value());
  // Left-out arguments become an empty object, so a handler can look up keys without first testing
  // for null.
  EXPECT_EQ(no_args->args, Json::object());

  struct Case {
    const char* name;
    const char* text;
  };
  // Each of these must come back as a failed result, not as an exception. Arguments may be left
  // out, but if present they must be an object.
  const Case bad[] = {
      {"not json", "{"},
      {"array", "[]"},
      {"no name", R"({"args":{}})"},
      {"empty name", R"({"name":"","args":{}})"},
      {"name not text", R"({"name":3})"},
      {"args not object", R"({"name":"x","args":[1]})"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(shell::parse_request(c.text).has_value());
  }
}

TEST(BridgeProtocol, RepliesCarryTheValueOrTheFailureText) {
  // The payload means different things in the two cases: on success it is JSON text that becomes
  // the value, so `null` arrives as a JSON null; on failure it is plain text that gets quoted and
  // escaped. Comparing parsed replies keeps key order and spacing out of the test.
  EXPECT_EQ(Json::parse(shell::encode_reply(true, "null")),
            Json({{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(Json::parse(shell::encode_reply(true, R"({"a":[1,"b"]})")),
            Json({{"ok", true}, {"value", {{"a", {1, "b"}}}}}));
  EXPECT_EQ(Json::parse(shell::encode_reply(false, "Command \"x\" not found\n")),
            Json({{"ok", false}, {"error", "Command \"x\" not found\n"}}));
  // A failure text that is not UTF-8 still arrives, repaired, instead of losing the answer.
  const auto bad = Json::parse(shell::encode_reply(false, "bad \xff byte"));
  // The byte 0xff never occurs in UTF-8, and the strict parse above would have thrown had it been
  // passed on. Only the beginning of the text is compared, which leaves the form of the repair
  // open.
  EXPECT_EQ(bad["ok"], false);
  EXPECT_TRUE(bad["error"].get<std::string>().starts_with("bad "));
}

// Collects the answers a call gets; more than one is a fault.
struct Answers {
  // Answers may come from a worker thread, so the callback locks before it appends. The tests read
  // `got` without the lock, which is sound only once no thread can still answer.
  std::mutex mutex;
  std::vector<std::pair<bool, std::string>> got;
  // The callback keeps a pointer to this object, so it must outlive every reply made from it.
  shell::Reply reply() {
    return shell::Reply([this](bool ok, std::string payload) {
      std::lock_guard lock(mutex);
      got.emplace_back(ok, std::move(payload));
    });
  }
};

// Stands in for a real service and covers its three outcomes: `close` answers, `set_size` throws,
// and anything else returns false to say the command is not its own. The dispatcher picks it by
// the part before the dot and hands over the rest, so `window.close` arrives as `close`.
class RecordingService final : public shell::Service {
 public:
  std::string_view name() const override { return "window"; }
  bool handle(std::string_view command, shell::Invoke& call, const shell::AppHandle&) override {
    // Recorded before any branch, so calls that throw or are declined show up in the list too.
    calls.emplace_back(command);
    if (command == "close") {
      call.reply.resolve(nullptr);
      return true;
    }
    if (command == "set_size") throw std::runtime_error("boom");
    return false;
  }
  std::vector<std::string> calls;
};

// Holds what a dispatcher needs to live on: the event loop, the services and the grants for one
// window. Tests build a dispatcher with make() around their own handler and send single calls
// through call().
class Dispatch : public ::testing::Test {
 protected:
  Dispatch() {
    auto service = std::make_unique<RecordingService>();
    // Taken before ownership moves into the list. Moving the unique_ptr leaves the object where it
    // is, so the pointer stays valid as long as `services` keeps the entry.
    recorder = service.get();
    services.push_back(std::move(service));
  }

  shell::Dispatcher make(shell::CommandHandler handler) {
    // A name in this list is not always enough: `opener.open_url` is granted, yet sent without a
    // `url` it still ends in the ACL refusal.
    shell::Permissions p{
        "main",
        {"window.close", "window.set_size", "window.set_resizable", "opener.open_url", "ping",
         "nope", "throws", "takes_and_forgets", "get_default_library_path", "install_plugins"},
        {}};
    // A list of unique_ptr cannot be copied, so the dispatcher works on the fixture's own list and
    // must not outlive it.
    return shell::Dispatcher(services, {p}, std::move(handler), shell::AppHandle(loop));
  }

  // Sends one call and returns its answer. It reads the result as soon as dispatch returns, so it
  // suits only handlers that answer on this thread.
  std::pair<bool, std::string> call(const shell::Dispatcher& d, std::string name,
                                    std::string window = "main") {
    Answers answers;
    d.dispatch(shell::Invoke{std::move(name), Json::object(), answers.reply(), std::move(window)});
    // An ASSERT cannot be used in a function that returns a value, so the next line has to cope
    // with an empty list itself.
    EXPECT_EQ(answers.got.size(), 1u);
    return answers.got.empty() ? std::pair<bool, std::string>{} : answers.got.front();
  }

  std::shared_ptr<shell::EventLoop> loop = shell::EventLoop::create();
  std::vector<std::unique_ptr<shell::Service>> services;
  RecordingService* recorder = nullptr;
};

TEST_F(Dispatch, EveryPathAnswersExactlyOnce) {
  auto d = make([](shell::Invoke& call, const shell::AppHandle&) {
    if (call.command == "ping") {
      call.reply.resolve("pong");
      return true;
    }
    if (call.command == "throws") throw std::runtime_error("disk on fire");
    // Returning true claims the call. The reply is then destroyed unused, and that is what
    // produces the answer about a dropped call.
    if (call.command == "takes_and_forgets") return true;
    return false;
  });
  struct Case {
    const char* name;
    const char* command;
    const char* window;
    bool ok;
    const char* payload;
  };
  // The wording depends on who holds the grant. `format_disk`, granted to no window, reads as not
  // found; `ping`, granted to `main` but called from `other`, reads as refused. A service command
  // such as `window.maximize` reads as refused even though no window has it.
  const Case cases[] = {
      {"handled", "ping", "main", true, R"("pong")"},
      {"granted, unknown to the handler", "nope", "main", false, "Command nope not found"},
      {"granted to no window", "format_disk", "main", false, "Command format_disk not found"},
      {"not granted to the window", "ping", "other", false, "Command ping not allowed by ACL"},
      {"handler throws", "throws", "main", false, "Command throws failed: disk on fire"},
      {"taken, never answered", "takes_and_forgets", "main", false,
       "The call was dropped without an answer"},
      {"service", "window.close", "main", true, "null"},
      {"refused", "window.maximize", "main", false, "Command window.maximize not allowed by ACL"},
      {"refused window", "window.close", "other", false, "Command window.close not allowed by ACL"},
      {"granted, service lacks it", "window.set_resizable", "main", false,
       "Command window.set_resizable not found"},
      {"service throws", "window.set_size", "main", false, "Command window.set_size failed: boom"},
      {"granted, no such service", "opener.open_url", "main", false,
       "Command opener.open_url not allowed by ACL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call(d, c.command, c.window), std::make_pair(c.ok, std::string(c.payload)));
  }
  // Refused calls never reached the service.
  EXPECT_EQ(recorder->calls, (std::vector<std::string>{"close", "set_resizable", "set_size"}));
}

TEST_F(Dispatch, WithoutAHandlerEveryCommandIsNotFound) {
  // The command is granted, so the answer comes from the missing handler and not from the
  // permission check.
  auto d = make(nullptr);
  EXPECT_EQ(call(d, "get_default_library_path"),
            std::make_pair(false, std::string("Command get_default_library_path not found")));
}

TEST_F(Dispatch, AnswersFromAWorkerThreadArriveOnce) {
  Answers answers;
  std::thread worker;
  auto d = make([&](shell::Invoke& call, const shell::AppHandle&) {
    // The reply moves into the thread and outlives the dispatch call. The emptied one left behind
    // in `call` must stay silent when it is destroyed; otherwise a dropped-call answer would be
    // counted as well.
    worker = std::thread([reply = std::move(call.reply)]() mutable {
      reply.resolve(Json{{"done", true}});
      reply.reject("late second answer");
    });
    return true;
  });
  d.dispatch(shell::Invoke{"install_plugins", Json::object(), answers.reply(), "main"});
  // Must come before `answers` is read: it makes the worker's writes visible and guarantees that
  // the late second answer has been tried.
  worker.join();
  ASSERT_EQ(answers.got.size(), 1u);
  EXPECT_EQ(answers.got[0], std::make_pair(true, std::string(R"({"done":true})")));
}

// ---- main-thread tasks ---------------------------------------------------------------------

TEST(MainThread, RunsInlineOnTheMainThread) {
  auto loop = shell::EventLoop::create();
  shell::AppHandle app(loop);
  bool ran = false;
  // The loop is never run here. A call from the thread that created it executes the task at once
  // instead of queueing it, so waiting for the result on that thread cannot block.
  ASSERT_TRUE(app.run_on_main_thread([&] { ran = true; }).has_value());
  EXPECT_TRUE(ran);  // before run_on_main_thread returned
}

TEST(MainThread, TasksFromWorkersRunOnTheMainThreadInOrder) {
  auto loop = shell::EventLoop::create();
  shell::AppHandle app(loop);
  const auto main_id = std::this_thread::get_id();
  std::vector<int> order;
  std::atomic<bool> all_on_main{true};
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) {
      // `i` is captured by value because the worker's counter moves on before the task runs. Tasks
      // may be posted before run() starts; they wait in the queue.
      auto posted = app.run_on_main_thread([&, i] {
        all_on_main = all_on_main && std::this_thread::get_id() == main_id;
        order.push_back(i);
        // Only the last task ends the loop. Quitting earlier would drop or refuse the tasks after
        // it.
        if (i == 2) loop->quit();
      });
      EXPECT_TRUE(posted.has_value());
    }
  });
  // Blocks until the third task quits the loop. The worker is joined afterwards, as it may still
  // be returning from its last post.
  loop->run();
  worker.join();
  EXPECT_TRUE(all_on_main);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(MainThread, AfterTheEndTasksAreRefusedAndQueuedOnesDropped) {
  auto loop = shell::EventLoop::create();
  shell::AppHandle app(loop);

  std::promise<void> queued;
  auto queued_result = queued.get_future();
  // A separate thread is needed because the main thread would run the task inline. Joining it at
  // once ensures the task is in the queue before quit().
  std::thread([&] {
    EXPECT_TRUE(
        app.run_on_main_thread([p = std::move(queued)]() mutable { p.set_value(); }).has_value());
  }).join();
  loop->quit();  // the queued task never ran
  // The promise lives inside the task, so dropping the task destroys it unfulfilled and the future
  // throws instead of blocking. A caller waiting on a queued task is therefore released when the
  // loop ends.
  EXPECT_THROW(queued_result.get(), std::future_error);

  std::promise<void> late;
  auto late_result = late.get_future();
  bool ran = false;
  auto refused = app.run_on_main_thread([&ran, p = std::move(late)]() mutable {
    ran = true;
    p.set_value();
  });
  // This is the main thread, where a live loop would have run the task inline; after quit() even
  // that is refused, with a reason in the error.
  ASSERT_FALSE(refused.has_value());
  EXPECT_FALSE(refused.error().empty());
  EXPECT_FALSE(ran);
  // The refused task must be destroyed, not kept somewhere: while its promise lived, this get()
  // would wait forever.
  EXPECT_THROW(late_result.get(), std::future_error);
}

}  // namespace
