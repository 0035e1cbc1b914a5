// The page-to-native call protocol in one place: the script the page calls through, the message it
// posts, the answer it unwraps, the two routes a call takes (answered in its synchronous request,
// or answered {"pending": N} and then awaited), and the routing of a call to a service or to the
// command handler.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.hpp"
#include "shell/app.hpp"
#include "shell/backend.hpp"
#include "shell/context.hpp"

namespace shell {

// The paths of the app scheme that the page's calls are posted to. A call posted to the first is
// answered when its command answers. A call posted synchronously to the second is answered at
// once when its command answers before the dispatch returns; otherwise with {"pending": N}, and
// the page then posts {"await": N} to the first for the answer.
inline constexpr std::string_view kCallPath = "/__shell/call";
inline constexpr std::string_view kCallAtOncePath = "/__shell/call-at-once";

// Defines window.__shell.invoke(name, args) for the page, at document start: each call is a
// synchronous POST of its JSON text to `at_once_url`, then, when that answers {"pending": N}, an
// asynchronous POST of {"await": N} to `call_url`. Where the engine makes no synchronous request to
// the scheme, the call itself is posted to `call_url`. The same route on every backend.
std::string bridge_script(std::string_view call_url, std::string_view at_once_url);

struct BridgeRequest {
  std::string name;
  Json args = Json::object();
};

// Reads the JSON text the page script posts: {"name": string, "args": object}.
platform::Result<BridgeRequest> parse_request(std::string_view text);

// The JSON text handed back to the page script: {"ok":true,"value":V} or {"ok":false,"error":T}.
// `payload` is the value's JSON text when ok, the failure text otherwise.
std::string encode_reply(bool ok, std::string_view payload);

// Routes calls: a name with a dot goes to that service after the window's permission check, any
// other name to the command handler. Every call is answered exactly once, whatever happens.
class Dispatcher {
 public:
  Dispatcher(std::span<const std::unique_ptr<Service>> services,
             std::vector<Permissions> permissions, CommandHandler handler, AppHandle app);

  void dispatch(Invoke call) const;
  const std::vector<Permissions>& permissions() const { return permissions_; }

 private:
  std::span<const std::unique_ptr<Service>> services_;
  std::vector<Permissions> permissions_;
  CommandHandler handler_;
  AppHandle app_;
};

// How a call travelled: answered within its synchronous request, answered {"pending": N} there and
// then awaited, or posted asynchronously from the start (an engine without synchronous requests).
enum class CallRoute { at_once, awaited, posted };
std::string_view call_route_name(CallRoute route);

// One call as the bridge saw it, for an observer such as a self-check: reported when it arrives
// (`answered` false) and again when its answer leaves for the page. Main thread.
struct CallEvent {
  std::uint64_t id = 0;  // the same for both reports of a call
  std::string window;
  std::string name;  // empty when the call could not be read
  CallRoute route = CallRoute::posted;
  bool answered = false;
  bool ok = false;
  std::string error;
};
using CallObserver = std::function<void(const CallEvent&)>;

// Makes the reply sink of one window's page: the encoded answer handed to `deliver` on the main
// thread, while the window is open.
using PageSink = std::function<Reply::Sink(UniqueFunction<void(std::string)> deliver)>;

// The native half of the protocol: takes the page's requests to the call paths, dispatches the
// calls, keeps the answers of pending calls until the page awaits them (or the page's waiting
// request until the answer comes). Main thread only.
class CallBridge {
 public:
  explicit CallBridge(const Dispatcher& dispatcher, CallObserver observer = {});

  static bool is_call_path(std::string_view path) {
    return path == kCallPath || path == kCallAtOncePath;
  }

  // One request of the page of `window` (labelled `label`) to a call path, answered through
  // `deliver` with the response's JSON text.
  void receive(WindowId window, const std::string& label, std::string_view path,
               std::optional<std::string> body, const PageSink& sink,
               UniqueFunction<void(std::string)> deliver);

  // The window's pending calls go with it.
  void window_closed(WindowId window);

 private:
  // A call answered {"pending": N}: its answer until the page awaits it, or the page's waiting
  // request until the answer comes.
  struct Pending {
    std::optional<std::string> answer;
    std::optional<UniqueFunction<void(std::string)>> waiter;
    CallEvent event;
  };
  using Key = std::pair<WindowId, std::uint64_t>;

  void call(const std::string& label, std::optional<Json> message, CallRoute route,
            const PageSink& sink, UniqueFunction<void(std::string)> deliver);
  void call_at_once(WindowId window, const std::string& label, std::optional<Json> message,
                    const PageSink& sink, UniqueFunction<void(std::string)> deliver);
  void await(WindowId window, const Json& number, const PageSink& sink,
             UniqueFunction<void(std::string)> deliver);
  void settle(Key key, std::string text);
  // The observer told of a call's arrival, and of its answer (the encoded reply's text).
  CallEvent arrived(const std::string& label, const platform::Result<BridgeRequest>& request,
                    CallRoute route);
  void answered(CallEvent event, std::string_view text);

  const Dispatcher& dispatcher_;
  CallObserver observer_;
  std::map<Key, Pending> pending_;
  std::uint64_t next_pending_ = 1;
  std::uint64_t next_event_ = 1;
};

}  // namespace shell
