// The call protocol between the page script and the native side, both halves, and the routing of
// calls.
#include "shell/bridge.hpp"

#include <exception>
#include <thread>

#include "shell/permissions.hpp"

namespace shell {

namespace {

// Carries calls from a page script to services or the command handler and brings the answers back
// as JSON text. The script posts a call synchronously first; the bridge parses it, wraps the way
// back in a reply and hands both to the dispatcher, which checks permission and routes by name. An
// answer given during the dispatch returns in the same response. Otherwise the page receives a
// number and awaits it, and the table of pending calls joins the later answer with the waiting
// request, whichever comes first. An optional observer hears of each call's arrival and of its
// answer.
platform::Failure malformed(std::string text) {
  return platform::Failure(platform::Error(platform::ErrorKind::bad_input, std::move(text)));
}

constexpr const char* kUnreadable = "Malformed call: the call could not be read";

std::string not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

// Checks the shape of a parsed message and moves its arguments out. Missing or null "args" count
// as an empty object, other keys are ignored, and an empty name is refused.
platform::Result<BridgeRequest> read_request(Json message) {
  if (message.is_discarded() || !message.is_object())
    return malformed("Malformed call: not a JSON object");
  auto name = message.find("name");
  if (name == message.end() || !name->is_string() || name->get_ref<const std::string&>().empty())
    return malformed("Malformed call: no command name");
  BridgeRequest request{name->get<std::string>(), Json::object()};
  if (auto args = message.find("args"); args != message.end() && !args->is_null()) {
    if (!args->is_object()) return malformed("Arguments of " + request.name + " must be an object");
    request.args = std::move(*args);
  }
  return request;
}

}  // namespace

// Without exceptions a syntax error yields a discarded value, which read_request turns into an
// ordinary failure.
platform::Result<BridgeRequest> parse_request(std::string_view text) {
  return read_request(Json::parse(text, nullptr, /*allow_exceptions=*/false));
}

std::string encode_reply(bool ok, std::string_view payload) {
  // The payload is spliced in unchecked, so it must already be valid JSON: 3 gives
  // {"ok":true,"value":3}, and a string must come with its quotes.
  if (ok) return R"({"ok":true,"value":)" + std::string(payload) + "}";
  // Failure texts come from anywhere; replace what is not UTF-8 rather than lose the answer.
  return Json{{"ok", false}, {"error", std::string(payload)}}.dump(-1, ' ', false,
                                                                   Json::error_handler_t::replace);
}

// The services are held as a span, not owned, so they must outlive the dispatcher.
Dispatcher::Dispatcher(std::span<const std::unique_ptr<Service>> services,
                       std::vector<Permissions> permissions, CommandHandler handler, AppHandle app)
    : services_(services),
      permissions_(std::move(permissions)),
      handler_(std::move(handler)),
      app_(std::move(app)) {}

void Dispatcher::dispatch(Invoke call) const {
  // `call` lives until this returns; a reply nobody took or answered is rejected by its own
  // destructor, so the page never waits forever.
  const std::string name = call.command;
  // The name was copied from the call beforehand because a service or the handler may move the
  // call's contents away, and the failure texts below still need it.
  try {
    // The application's own commands answer to the window's list as the services do: a window
    // that is not meant to install cannot, whatever its page asks.
    if (!call_allowed(permissions_, call.window, name, call.args)) {
      // A bare name no window may call is not one of the application's commands as far as any
      // page can tell, so it is answered as a name the application does not have.
      const bool listed_anywhere =
          name.find('.') != std::string::npos || listed_for_some_window(permissions_, name);
      // Permission is checked before the services are searched, so a dotted name gets the refusal
      // text even if no service has it.
      call.reply.reject(listed_anywhere ? refusal_text(name) : not_found_text(name));
      return;
    }
    // Split at the first dot: "a.b.c" goes to service "a" as command "b.c". The views point into
    // the local copy of the name, so they stay valid if the service moves the call.
    if (auto dot = name.find('.'); dot != std::string::npos) {
      const std::string_view service_name = std::string_view(name).substr(0, dot);
      const std::string_view command = std::string_view(name).substr(dot + 1);
      for (const auto& service : services_) {
        if (service->name() != service_name) continue;
        // A service may answer and still return false; its own answer then stands. The first
        // service with a matching name decides, and the search ends there.
        if (!service->handle(command, call, app_) && !call.reply.answered())
          call.reply.reject(not_found_text(name));
        return;
      }
      call.reply.reject(not_found_text(name));
      return;
    }
    // With no handler set, a permitted bare name is answered as not found too.
    if (!handler_ || !handler_(call, app_)) {
      if (!call.reply.answered()) call.reply.reject(not_found_text(name));
    }
  } catch (const std::exception& e) {
    call.reply.reject("Command " + name + " failed: " + e.what());
  } catch (...) {
    call.reply.reject("Command " + name + " failed");
  }
}

// The page's half. It runs before the page's own scripts, so everything it relies on is captured
// at once and the page cannot replace it afterwards.
std::string bridge_script(std::string_view call_url, std::string_view at_once_url) {
  // The addresses go in as JSON strings: they are ours, but still text inside a script.
  return "(() => {\n  const callUrl = " + Json(std::string(call_url)).dump() +
         ";\n  const atOnceUrl = " + Json(std::string(at_once_url)).dump() + ";\n" + R"JS(
  if (window.__shell) return;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const apply = Reflect.apply;
  const send = window.fetch;
  const text = window.Response && Response.prototype.text;
  const reason = (e) => String(e && e.message ? e.message : e);
  // The native side answers {"ok":true,"value":V} or {"ok":false,"error":T}; a rejection carries
  // the failure text itself.
  const decide = (answer) => {
    if (answer.ok) return answer.value;
    throw answer.error;
  };
  const settle = (raw) => {
    let answer;
    try {
      answer = parse(raw);
    } catch {
      throw 'Malformed answer from the native side';
    }
    return decide(answer);
  };
  // A synchronous request answers the many quick calls without waiting for the engine's next turn,
  // which at start-up comes only after the first layout and paint.
  const Request = window.XMLHttpRequest;
  const proto = Request && Request.prototype;
  const getter = (name) => (Object.getOwnPropertyDescriptor(proto, name) || {}).get;
  const [open, sendNow, status, responseText] = proto
    ? [proto.open, proto.send, getter('status'), getter('responseText')]
    : [];
  // The parsed answer, or null when this context cannot make the request (an engine without
  // synchronous requests to the scheme): then nothing has reached the native side.
  const callAtOnce = (message) => {
    if (!open || !sendNow || !status || !responseText) return null;
    try {
      const request = new Request();
      apply(open, request, ['POST', atOnceUrl, false]);
      apply(sendNow, request, [message]);
      return apply(status, request, []) === 200 ? parse(apply(responseText, request, [])) : null;
    } catch {
      return null;
    }
  };
  const post = (message) =>
    apply(send, window, [callUrl, { method: 'POST', body: message, cache: 'no-store' }]).then(
      (response) => apply(text, response, []).then(settle),
      (e) => {
        throw reason(e);
      },
    );
  // JSON would silently drop these and the native side would see different arguments.
  const strict = (key, value) => {
    const kind = typeof value;
    if (kind === 'function' || kind === 'symbol' || kind === 'bigint') {
      throw new TypeError(`the value of "${key}" is a ${kind}`);
    }
    return value;
  };
  function invoke(name, args) {
    if (typeof name !== 'string' || name === '') {
      return Promise.reject('The command name must be a non-empty string');
    }
    if (args === undefined || args === null) args = {};
    if (typeof args !== 'object' || Array.isArray(args)) {
      return Promise.reject(`Arguments of ${name} must be an object`);
    }
    let message;
    try {
      message = stringify({ name, args }, strict);
    } catch (e) {
      return Promise.reject(`Arguments of ${name} cannot be sent: ${reason(e)}`);
    }
    if (!send || !text) return Promise.reject('The native bridge is not available');
    const answer = callAtOnce(message);
    if (answer === null) return post(message);
    if (answer.pending !== undefined) return post(stringify({ await: answer.pending }));
    try {
      return Promise.resolve(decide(answer));
    } catch (e) {
      return Promise.reject(e);
    }
  }
  Object.defineProperty(window, '__shell', {
    value: Object.freeze({ invoke }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";
}

std::string_view call_route_name(CallRoute route) {
  switch (route) {
    case CallRoute::at_once:
      return "atOnce";
    case CallRoute::awaited:
      return "awaited";
    case CallRoute::posted:
      break;
  }
  return "posted";
}

// The dispatcher is kept by reference and must outlive the bridge.
CallBridge::CallBridge(const Dispatcher& dispatcher, CallObserver observer)
    : dispatcher_(dispatcher), observer_(std::move(observer)) {}

void CallBridge::receive(WindowId window, const std::string& label, std::string_view path,
                         std::optional<std::string> body, const PageSink& sink,
                         UniqueFunction<void(std::string)> deliver) {
  std::optional<Json> message;
  // Two failures stay apart here: a body that could not be read leaves the message empty, while
  // bad JSON gives a discarded value. Each is later rejected with its own text.
  if (body) message = Json::parse(*body, nullptr, /*allow_exceptions=*/false);
  // Checked first, so an {"await": N} sent to this path is treated as a call and rejected for
  // lacking a name.
  if (path == kCallAtOncePath) {
    return call_at_once(window, label, std::move(message), sink, std::move(deliver));
  }
  // The answer to a call answered {"pending": N} before. The bridge script asks in exactly this
  // form, which no call ({"name": ..., "args": ...}) has.
  if (message && message->is_object() && message->size() == 1 && message->contains("await")) {
    return await(window, (*message)["await"], sink, std::move(deliver));
  }
  call(label, std::move(message), CallRoute::posted, sink, std::move(deliver));
}

void CallBridge::window_closed(WindowId window) {
  // Drops stored answers and waiting requests alike. An answer that comes afterwards finds no
  // entry in settle and is discarded.
  std::erase_if(pending_, [window](const auto& entry) { return entry.first.first == window; });
}

// Must run before the request's name is moved into the dispatch. The returned event is kept so
// that the answer's report carries the same id.
CallEvent CallBridge::arrived(const std::string& label,
                              const platform::Result<BridgeRequest>& request, CallRoute route) {
  CallEvent event;
  event.id = next_event_++;
  event.window = label;
  if (request) event.name = request->name;
  event.route = route;
  if (observer_) observer_(event);
  return event;
}

void CallBridge::answered(CallEvent event, std::string_view text) {
  if (!observer_) return;
  // The outcome is read back from the encoded reply, so both routes can report through the same
  // text. Without an observer this parse is spared.
  const Json answer = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  event.answered = true;
  event.ok = answer.is_object() && answer.value("ok", false);
  if (!event.ok && answer.is_object()) event.error = answer.value("error", std::string());
  observer_(event);
}

void CallBridge::call(const std::string& label, std::optional<Json> message, CallRoute route,
                      const PageSink& sink, UniqueFunction<void(std::string)> deliver) {
  auto request = message ? read_request(std::move(*message)) : malformed(kUnreadable);
  if (observer_) {
    // The arrival is reported while this wrapper is built, hence before the dispatch. The wrapper
    // holds the bridge's address, so the bridge must outlive replies still on their way.
    deliver = [this, event = arrived(label, request, route),
               deliver = std::move(deliver)](std::string text) mutable {
      // Reported first, because the next line moves the text away.
      answered(std::move(event), text);
      deliver(std::move(text));
    };
  }
  Reply reply(sink(std::move(deliver)));
  if (!request) return reply.reject(request.error());
  dispatcher_.dispatch(
      Invoke{std::move(request->name), std::move(request->args), std::move(reply), label});
}

void CallBridge::call_at_once(WindowId window, const std::string& label,
                              std::optional<Json> message, const PageSink& sink,
                              UniqueFunction<void(std::string)> deliver) {
  // An answer given on this thread while the command is being dispatched goes back in this very
  // response; any other is handed over later, on the main thread, as for a posted call.
  struct AtOnce {
    bool dispatching = true;
    std::optional<std::string> answer;
  };
  // Shared because the reply may be moved away and outlive this function.
  auto now = std::make_shared<AtOnce>();
  // A number is used up even when the call is answered at once, so pending numbers can have gaps:
  // if the first call is answered directly and the second is not, the page sees {"pending": 2}.
  // The window is part of the key, so one window cannot collect another's answer.
  const Key key{window, next_pending_++};
  Reply::Sink later = sink([this, key](std::string answer) { settle(key, std::move(answer)); });
  Reply reply([now, later = std::move(later), thread = std::this_thread::get_id()](
                  bool ok, std::string payload) mutable {
    // The thread is compared first, so the flag and the answer, which have no lock, are touched on
    // the dispatching thread alone. An answer from a worker takes the later path even while the
    // dispatch still runs.
    if (std::this_thread::get_id() == thread && now->dispatching) {
      now->answer = encode_reply(ok, payload);
    } else {
      later(ok, std::move(payload));
    }
  });
  auto request = message ? read_request(std::move(*message)) : malformed(kUnreadable);
  // Reported as at_once because the outcome is not known yet; if the call turns out to be pending,
  // its second report says awaited.
  CallEvent event = arrived(label, request, CallRoute::at_once);
  if (!request) {
    reply.reject(request.error());
  } else {
    dispatcher_.dispatch(
        Invoke{std::move(request->name), std::move(request->args), std::move(reply), label});
  }
  // From here on an answer on this thread goes through settle, since this response can no longer
  // carry it.
  now->dispatching = false;
  if (now->answer) {
    answered(std::move(event), *now->answer);
    return deliver(std::move(*now->answer));
  }
  event.route = CallRoute::awaited;
  // The entry must exist before the number is delivered, or the page's await would find nothing.
  pending_[key].event = std::move(event);
  deliver(Json{{"pending", key.second}}.dump());
}

void CallBridge::await(WindowId window, const Json& number, const PageSink& sink,
                       UniqueFunction<void(std::string)> deliver) {
  // Negative, fractional or non-numeric values match no call and are rejected like an unknown
  // number.
  auto found = number.is_number_unsigned() ? pending_.find({window, number.get<std::uint64_t>()})
                                           : pending_.end();
  if (found == pending_.end()) {
    Reply(sink(std::move(deliver))).reject("Malformed call: no such call waits");
    return;
  }
  if (found->second.answer) {
    std::string answer = std::move(*found->second.answer);
    // The answer is moved out before its entry goes, and the entry goes before delivery. Each
    // answer is thus handed out once, and a second await of the number is rejected.
    pending_.erase(found);
    return deliver(std::move(answer));
  }
  // One request may wait for a call; a second is rejected and the first keeps waiting.
  if (found->second.waiter) {
    Reply(sink(std::move(deliver))).reject("Malformed call: the call is awaited already");
    return;
  }
  found->second.waiter = std::move(deliver);
}

// Takes the late answer of a pending call. If the page already waits, its request is completed; if
// not, the text is stored for await to collect.
void CallBridge::settle(Key key, std::string text) {
  auto found = pending_.find(key);
  if (found == pending_.end()) return;
  // The observer hears of the answer when it arrives here, even if the page has not asked for it
  // yet.
  answered(std::move(found->second.event), text);
  if (!found->second.waiter) {
    found->second.answer = std::move(text);
    return;
  }
  // The waiter is taken out and the entry erased before the call, so nothing it sets off can meet
  // a half-finished entry.
  auto waiter = std::move(*found->second.waiter);
  pending_.erase(found);
  waiter(std::move(text));
}

}  // namespace shell
