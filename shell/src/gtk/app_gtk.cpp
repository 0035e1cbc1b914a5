// The GTK 3 + WebKitGTK backend of the application: windows with their web views, the app-local
// scheme, the bridge transport, and WebDriver automation in test builds.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "host.hpp"
#include "service_support.hpp"
#include "page_scripts.hpp"
#include "shell/app.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/event_loop.hpp"
#include "shell/permissions.hpp"

namespace shell {

// ---- ServiceHost ---------------------------------------------------------------------------

WindowEntry* ServiceHost::window(std::string_view label) {
  // An entry whose window was closed stays in the list with a null `window`, so the label alone is
  // not enough: a closed window counts as missing and its label can be used again.
  for (auto& w : windows_) {
    if (w->label == label && w->window) return w.get();
  }
  return nullptr;
}

// Each entry is allocated on its own, so the returned reference and the pointers handed to signal
// handlers stay valid when the vector grows. The caller still has to fill in `window` and `view`;
// until then lookups pass the entry over.
WindowEntry& ServiceHost::add_window(std::string label) {
  windows_.push_back(std::make_unique<WindowEntry>());
  windows_.back()->label = std::move(label);
  return *windows_.back();
}

// Counts live windows, not entries, because entries outlast their windows.
bool ServiceHost::has_windows() const {
  return std::any_of(windows_.begin(), windows_.end(), [](const auto& w) { return w->window; });
}

namespace {

// Gives back one reference. The pointer it guards must therefore be one the holder owns, not one
// merely borrowed from GTK or WebKit.
template <class T>
struct GObjectFree {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectFree<T>>;

// Whether this process was started with --automation. Read only in test builds, where the
// context allows automation at all; a release build never looks at its arguments.
bool started_for_automation() {
  // The kernel separates the arguments with NUL bytes. For "app", NUL, "--automation", NUL,
  // `start` is 3 and `end` is 16, so the 12 characters from position 4 are compared.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = all.find('\0');  // skip the program's own name
  while (start != std::string::npos && start + 1 < all.size()) {
    std::size_t end = all.find('\0', start + 1);
    // If the last argument has no closing NUL, `end` is npos; the length then reaches past the
    // text, substr cuts it at the end, and the next test of `start` stops the loop.
    if (all.substr(start + 1, end - start - 1) == "--automation") return true;
    start = end;
  }
  return false;
}

// One answer on its way back to the page; owns its references until it has been delivered.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  // Kept because the answer's string value has to be created in the context the message came from.
  JSCContext* js;
  // Takes references of its own, since the answer may come long after the signal handler that
  // received these objects has returned.
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))) {}
  // A copy would release the same two references a second time.
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }
  // The page receives the encoded answer as one JavaScript string, not as an object.
  void deliver(const std::string& text) {
    GObjectPtr<JSCValue> value(jsc_value_new_string(js, text.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
  }
};

// A Reply sink that hands the encoded answer to `deliver` on the main thread, whichever thread
// the answer comes from: WebKit is main-thread only.
Reply::Sink main_thread_sink(std::shared_ptr<EventLoop> loop,
                             UniqueFunction<void(std::string)> deliver) {
  // On the main thread the answer is delivered before the sink returns, and serve_call relies on
  // that to answer within the request. From another thread it is queued. `deliver` is moved into
  // the queued task, which is why the lambda is mutable and good for one answer only.
  return
      [loop = std::move(loop), deliver = std::move(deliver)](bool ok, std::string payload) mutable {
        std::string text = encode_reply(ok, payload);
        if (loop->on_main_thread()) {
          deliver(std::move(text));
          return;
        }
        (void)loop->post([deliver = std::move(deliver), text = std::move(text)]() mutable {
          deliver(std::move(text));
        });
      };
}

// The PendingReply is made here, while the handler's `reply` and `js` are still valid, and travels
// inside the sink until the command answers.
Reply::Sink make_sink(std::shared_ptr<EventLoop> loop, WebKitScriptMessageReply* reply,
                      JSCContext* js) {
  return main_thread_sink(std::move(loop), [pending = std::make_unique<PendingReply>(reply, js)](
                                               std::string text) { pending->deliver(text); });
}

// The synchronous route of the bridge: the page POSTs a call to this path of the app scheme and
// blocks until it is answered. Only POSTs reach it; the built-in files are fetched with GET.
constexpr std::string_view kCallPath = "/__shell/call";
// 64 MiB, or 67,108,864 bytes; read_body gives up on a body larger than this.
constexpr gsize kMaxCallBytes = 64 * 1024 * 1024;

// A call taken over the synchronous route: answered in the request itself when the command
// answers before it returns, otherwise kept under an id until the page awaits it.
struct CallSlot {
  // Stays 0 while the call is inside its request; serve_call gives out ids from 1 upwards once it
  // knows the answer will be late.
  std::uint64_t id = 0;
  // The label of the window that made the call. Only that window may await the slot, and
  // forget_window finds the slot by it.
  std::string window;
  // True while serve_call is still dispatching. The slot is not in the map during that time, so
  // complete() needs this flag to know that the text is still wanted.
  bool in_request = true;
  // An answer that came before anyone awaited it.
  std::optional<std::string> text;
  // The page's await message, when it came before the answer.
  std::unique_ptr<PendingReply> waiter;
};

// Main thread only.
struct PendingCalls {
  // Holds only calls that outlasted their request; one answered in time never enters it.
  std::map<std::uint64_t, std::shared_ptr<CallSlot>> slots;
  // Incremented before use and never reset, so an id left over from a forgotten call cannot match
  // a newer one.
  std::uint64_t next_id = 0;

  // A new document in the window cannot await what the one before it asked for.
  void forget_window(std::string_view window) {
    // The sink keeps its own pointer to a dropped slot. If nobody was awaiting it, complete()
    // finds it neither in its request nor in the map and discards the late text.
    std::erase_if(slots, [&](const auto& entry) { return entry.second->window == window; });
  }

  // Runs on the main thread when the command answers. A page already waiting gets the text at once
  // and the slot is done. Otherwise the text is stored, either for serve_call, which is about to
  // look at it, or for a later await message. With neither, the document that asked is gone and
  // the text is dropped.
  void complete(const std::shared_ptr<CallSlot>& slot, std::string text) {
    if (slot->waiter) {
      slot->waiter->deliver(text);
      // `slot` refers to the sink's own shared pointer, so it is still valid while its map entry
      // is erased.
      slots.erase(slot->id);
    } else if (slot->in_request || slots.contains(slot->id)) {
      slot->text = std::move(text);
    }
  }
};

// The slot is shared by this sink, serve_call and the map, so the answer has somewhere valid to go
// even after the map has let the slot go.
Reply::Sink make_slot_sink(std::shared_ptr<EventLoop> loop, std::shared_ptr<PendingCalls> calls,
                           std::shared_ptr<CallSlot> slot) {
  return main_thread_sink(std::move(loop),
                          [calls = std::move(calls), slot = std::move(slot)](std::string text) {
                            calls->complete(slot, std::move(text));
                          });
}

// The id of an {"await": id} message, if that is what the text is.
std::optional<std::uint64_t> awaited_id(std::string_view text) {
  // A cheap test that spares ordinary calls a second full parse. It is exact about spacing: a text
  // that begins with "{ " is treated as an ordinary call.
  if (!text.starts_with("{\"await\":")) return std::nullopt;
  Json message = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  // A text that does not parse gives a discarded value, which is no object either. {"await":3}
  // yields 3, while {"await":-1}, {"await":"3"} and {"await":3,"x":1} yield nothing.
  if (!message.is_object() || message.size() != 1) return std::nullopt;
  auto id = message.find("await");
  if (id == message.end() || !id->is_number_unsigned()) return std::nullopt;
  return id->get<std::uint64_t>();
}

}  // namespace

// ---- App::Impl -----------------------------------------------------------------------------

struct App::Impl {
  // Shared, because sinks and application handles on other threads may hold the loop longer than
  // this object lives.
  std::shared_ptr<EventLoop> loop;
  Context context;
  // Declared before the dispatcher that is built from them, so they are destroyed after it.
  std::vector<std::unique_ptr<Service>> services;
  std::unique_ptr<Dispatcher> dispatcher;
  ServiceHost host;
  GObjectPtr<WebKitWebContext> web_context;
  // Shared with the slot sinks, so a late answer still has a valid table to look in.
  std::shared_ptr<PendingCalls> calls = std::make_shared<PendingCalls>();
  // True only when the context allows automation and the process was also started with the
  // argument.
  bool automation = false;
  bool windows_created = false;

  // The windows are destroyed in the body, while the members still exist, because
  // on_window_destroy uses the loop, the host and the pending calls. That handler only clears
  // pointers in the entries, so the list can be walked meanwhile.
  ~Impl() {
    for (auto& w : host.windows()) {
      if (w->window) gtk_widget_destroy(GTK_WIDGET(w->window));
    }
  }

  std::string entry_url(const WindowConfig& config) const { return shell::entry_url(context, config); }
  bool may_navigate_to(std::string_view uri) const { return shell::may_navigate_to(context, uri); }

  std::expected<void, std::string> create_windows();
  std::expected<void, std::string> create_window(const WindowConfig& config);
};

namespace {

void finish_request(WebKitURISchemeRequest* request, guint status, const std::string& type,
                    GBytes* body);
void serve_call(WebKitURISchemeRequest* request, App::Impl* impl);

// The built-in files under app://localhost/, and the bridge's calls posted there. Answers every
// request exactly once.

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  // WebKit may return null here, and a string_view must not be built from null.
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string_view path = raw_path ? raw_path : "";
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // Both the method and the exact path have to match. A GET for the same path goes on to the asset
  // lookup like any other.
  if (method && std::string_view(method) == "POST" && path == kCallPath) {
    serve_call(request, impl);
    return;
  }

  guint status = 200;
  std::string type;
  GBytes* body = nullptr;
  // Three outcomes, each with a body: the unpacked file with 200, the unpacking error's text with
  // 500, or a short text with 404.
  if (const Asset* asset = find_asset(impl->context.assets, path)) {
    if (auto bytes = decompress_asset(*asset)) {
      type = content_type_for(asset->path);
      body = g_bytes_new(bytes->data(), bytes->size());
    } else {
      status = 500;
      type = "text/plain";
      body = g_bytes_new(bytes.error().data(), bytes.error().size());
    }
  } else {
    static constexpr std::string_view kMissing = "Not found";
    status = 404;
    type = "text/plain";
    body = g_bytes_new(kMissing.data(), kMissing.size());
  }

  finish_request(request, status, type, body);
}

// Takes over `body`.
void finish_request(WebKitURISchemeRequest* request, guint status, const std::string& type,
                    GBytes* body) {
  // Read first, because `body` is released two lines further down. The stream holds its own
  // reference to the bytes, so they last until WebKit has read them.
  const gsize size = g_bytes_get_size(body);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
  g_bytes_unref(body);
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The type is set on the response and again as a header, because fetch() in the page looks only
  // at the headers.
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The status is 200 even for a refused call: success or failure is told inside the encoded text.
// The text is copied into the bytes, so the caller's string may go.
void answer_call(WebKitURISchemeRequest* request, const std::string& text) {
  finish_request(request, 200, "application/json", g_bytes_new(text.data(), text.size()));
}

// A request without a body gives an empty string, which is left to parse_request to judge. Nothing
// is returned when reading fails or the limit is passed, and what was read so far is thrown away.
std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
  GObjectPtr<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return std::string();
  std::string body;
  char chunk[16 * 1024];
  for (;;) {
    const gssize n = g_input_stream_read(stream.get(), chunk, sizeof chunk, nullptr, nullptr);
    // The sign is tested before the cast, which would turn -1 into a huge size. A body of exactly
    // 67,108,864 bytes passes; with 67,100,000 bytes held, a further 16,384 would make 67,116,384
    // and is refused before it is appended.
    if (n < 0 || body.size() + static_cast<gsize>(n) > kMaxCallBytes) return std::nullopt;
    if (n == 0) return body;
    body.append(chunk, static_cast<std::size_t>(n));
  }
}

constexpr const char* kNotOwnPage = "Calls are accepted only from the application's own page";

// Only the application's own page speaks for its window, on either route.
bool shows_own_page(const App::Impl& impl, const WindowEntry* entry) {
  // The address is read at the time of the call, since the view may have navigated since its
  // window was made. A missing entry, a closed window and a view without an address all count as
  // not the own page.
  const char* uri = entry && entry->view ? webkit_web_view_get_uri(entry->view) : nullptr;
  return uri && impl.may_navigate_to(uri);
}

// A call over the synchronous route. The page is blocked until this request is finished, so it is
// finished before returning, whatever the command does: with its answer when it has one by then,
// otherwise with the id under which the answer will wait.
void serve_call(WebKitURISchemeRequest* request, App::Impl* impl) {
  // The request names no window, so the window is found by comparing its web view.
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const WindowEntry* entry = nullptr;
  for (const auto& w : impl->host.windows()) {
    // The test for null matters: closed entries have a null `view` and would otherwise match a
    // request that has no view.
    if (view && w->view == view) entry = w.get();
  }
  if (!shows_own_page(*impl, entry)) {
    answer_call(request, encode_reply(false, kNotOwnPage));
    return;
  }
  auto body = read_body(request);
  if (!body) {
    answer_call(request, encode_reply(false, "Malformed call: the call could not be read"));
    return;
  }
  auto parsed = parse_request(*body);
  if (!parsed) {
    answer_call(request, encode_reply(false, parsed.error()));
    return;
  }
  auto slot = std::make_shared<CallSlot>();
  // The label comes from the window that owns the view, not from the text of the call, so a page
  // cannot speak under another window's name.
  slot->window = entry->label;
  // The command may answer right here, in which case complete() puts the text into the slot before
  // dispatch returns. An answer from another thread goes through the loop's queue instead.
  impl->dispatcher->dispatch(Invoke{std::move(parsed->name), std::move(parsed->args),
                                    Reply(make_slot_sink(impl->loop, impl->calls, slot)),
                                    entry->label});
  // From here on an answer is kept only if the slot is in the map. Queued answers run on this same
  // thread, so none can slip in between this line and the insertion below.
  slot->in_request = false;
  if (slot->text) {
    answer_call(request, *slot->text);
    return;
  }
  // The first call that outlasts its request is answered with {"pending":1}, and its result is
  // then fetched with {"await":1} through on_script_message.
  slot->id = ++impl->calls->next_id;
  impl->calls->slots.emplace(slot->id, slot);
  answer_call(request, R"({"pending":)" + std::to_string(slot->id) + "}");
}

// What a signal handler needs to find its window. It owns neither pointer; each connection has a
// binding of its own, deleted when the connection goes.
struct BridgeBinding {
  App::Impl* impl;
  WindowEntry* entry;
};

// The asynchronous route. A message is either an await for a call begun in serve_call or a new
// call. Returning TRUE tells WebKit that the reply is taken care of, even when it will be sent
// later.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* binding = static_cast<BridgeBinding*>(data);
  App::Impl* impl = binding->impl;
  // Borrowed from `value`; a PendingReply takes its own reference if the context is needed beyond
  // this handler.
  JSCContext* js = jsc_value_get_context(value);
  // This handler runs on the main thread, so the refusal has already been delivered when `reject`
  // returns.
  auto reject = [&](std::string text) {
    Reply(make_sink(impl->loop, reply, js)).reject(std::move(text));
    return TRUE;
  };

  // Looked up by label rather than taken from the binding, so that a window already closed gives
  // null and is refused.
  WindowEntry* entry = impl->host.window(binding->entry->label);
  if (!shows_own_page(*impl, entry)) return reject(kNotOwnPage);
  if (!jsc_value_is_string(value)) return reject("Malformed call: not a JSON text");
  g_autofree char* text = jsc_value_to_string(value);
  if (auto id = awaited_id(text ? text : "")) {
    auto found = impl->calls->slots.find(*id);
    // An id that belongs to another window gets the same refusal as one that does not exist, so
    // the answer does not reveal other windows' calls.
    if (found == impl->calls->slots.end() || found->second->window != entry->label)
      return reject("No call is waiting under that id");
    // A copy of the shared pointer, which keeps the slot alive when its map entry is erased.
    auto slot = found->second;
    auto pending = std::make_unique<PendingReply>(reply, js);
    // If the answer came first it is delivered now and the slot goes, so each answer can be
    // fetched once. Otherwise complete() delivers it through the waiter.
    if (slot->text) {
      pending->deliver(*slot->text);
      impl->calls->slots.erase(found);
    } else {
      slot->waiter = std::move(pending);
    }
    return TRUE;
  }
  auto request = parse_request(text ? text : "");
  if (!request) return reject(request.error());
  // The sink holds the reply, so the command is free to answer during dispatch or much later from
  // another thread.
  impl->dispatcher->dispatch(Invoke{std::move(request->name), std::move(request->args),
                                    Reply(make_sink(impl->loop, reply, js)), entry->label});
  return TRUE;
}

// Requests for a new window are refused outright, and navigation goes ahead only to addresses the
// application allows. FALSE leaves the other kinds of decision, such as those about responses, to
// WebKit.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  const auto* impl = static_cast<const App::Impl*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && impl->may_navigate_to(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  // Double and triple clicks send extra events of other types through the same signal; those are
  // not recorded. The position is relative to the screen, not to the view.
  if (event->type == GDK_BUTTON_PRESS) {
    entry->last_press = ButtonPress{event->button, static_cast<int>(event->x_root),
                                    static_cast<int>(event->y_root), event->time};
  }
  return FALSE;  // the page still gets the press
}

gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer data) {
  // The press is remembered only while the button is down.
  static_cast<WindowEntry*>(data)->last_press.reset();
  return FALSE;
}

// The page's alert and confirm become the dialog service's boxes, when the window may use them.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* binding = static_cast<BridgeBinding*>(data);
  const auto kind = webkit_script_dialog_get_dialog_type(dialog);
  const bool confirm = kind == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  // Prompts and other dialogs keep WebKit's own handling.
  if (kind != WEBKIT_SCRIPT_DIALOG_ALERT && !confirm) return FALSE;
  const auto& permissions = binding->impl->dispatcher->permissions();
  const bool has_dialog_service =
      std::any_of(binding->impl->services.begin(), binding->impl->services.end(),
                  [](const auto& s) { return s->name() == "dialog"; });
  WindowEntry* entry = binding->impl->host.window(binding->entry->label);
  // Without the dialog service, or with the window gone, WebKit shows its own box.
  if (!has_dialog_service || !entry) return FALSE;
  // The page's alert or confirm needs the same permission as a direct call to the dialog service,
  // checked here with empty arguments.
  if (!call_allowed(permissions, entry->label, confirm ? "dialog.confirm" : "dialog.message",
                    Json::object())) {
    // Refused: the page gets the answer of a dismissed box, and nothing is shown.
    if (confirm) webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
    return TRUE;
  }
  // The extra reference keeps the dialog open after this handler returns, and the page's script
  // stays stopped until the callback below closes it. The answer must be set before the close, and
  // the reference let go last.
  webkit_script_dialog_ref(dialog);
  std::string title =
      gtk_window_get_title(entry->window) ? gtk_window_get_title(entry->window) : "";
  show_message_box(entry->window, title, webkit_script_dialog_get_message(dialog), "info", confirm,
                   [dialog, confirm](bool ok) {
                     if (confirm) webkit_script_dialog_confirm_set_confirmed(dialog, ok);
                     webkit_script_dialog_close(dialog);
                     webkit_script_dialog_unref(dialog);
                   });
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* binding = static_cast<BridgeBinding*>(data);
  // Commit is the moment the new document replaces the old one. At an earlier stage the load could
  // still fail and leave the old page, with its pending calls, in place.
  if (event == WEBKIT_LOAD_COMMITTED) binding->impl->calls->forget_window(binding->entry->label);
}

void on_view_close(WebKitWebView*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  // Leads to on_window_destroy, which clears the entry; a second close then finds no window and
  // does nothing.
  if (entry->window) gtk_widget_destroy(GTK_WIDGET(entry->window));
}

struct DestroyData {
  App::Impl* impl;
  WindowEntry* entry;
};

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* d = static_cast<DestroyData*>(data);
  // Cleared before has_windows() is asked, or the window being destroyed would still count. With
  // two windows open, closing the first leaves the loop running and closing the second ends it.
  d->entry->window = nullptr;
  d->entry->view = nullptr;
  d->impl->calls->forget_window(d->entry->label);
  if (!d->impl->host.has_windows()) d->impl->loop->quit();
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  // Automation is given the first live view that exists already, rather than a new one.
  for (const auto& w : impl->host.windows()) {
    if (w->view) return w->view;
  }
  return nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, impl->context.identity.product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  // The session holds what it needs by now; this lets go of the reference from the creation above.
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), impl);
}

}  // namespace

std::expected<void, std::string> App::Impl::create_windows() {
  for (const auto& config : context.windows) {
    // The first failure ends the loop and is returned; windows made before it are left as they
    // are.
    if (auto made = create_window(config); !made) return made;
  }
  return {};
}

std::expected<void, std::string> App::Impl::create_window(const WindowConfig& config) {
  // Both checks come before add_window, so a rejected configuration leaves no entry behind.
  if (host.window(config.label))
    return std::unexpected("a window labelled \"" + config.label + "\" already exists");
  // With a development server the page comes from there, and the built-in files need not hold it.
  if (!context.dev_url && !find_asset(context.assets, config.url))
    return std::unexpected("the built-in files hold no page for \"" + config.url + "\"");

  WindowEntry& entry = host.add_window(config.label);
  // Bindings live as long as the application: signal handlers may still fire during teardown.
  auto* binding = new BridgeBinding{this, &entry};
  auto* destroy_data = new DestroyData{this, &entry};

  GObjectPtr<WebKitUserContentManager> ucm(webkit_user_content_manager_new());
  // Connected before the handler is registered, so no message can arrive unheard. The part after
  // "::" must be the name registered below, or messages would not reach on_script_message.
  g_signal_connect_data(
      ucm.get(), "script-message-with-reply-received::shell", G_CALLBACK(on_script_message),
      binding, [](gpointer d, GClosure*) { delete static_cast<BridgeBinding*>(d); },
      GConnectFlags{});
  webkit_user_content_manager_register_script_message_handler_with_reply(
      ucm.get(), std::string(kBridgeHandlerName).c_str(), nullptr);
  auto add_script = [&](const std::string& source) {
    // A service with nothing to add to the page returns an empty script.
    if (source.empty()) return;
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm.get(), script);
    webkit_user_script_unref(script);
  };
  // The script is given the whole address of the synchronous route; its path is the one
  // serve_asset compares with.
  add_script(bridge_script(std::string(kAppOrigin) + std::string(kCallPath)));
  for (const auto& service : services) add_script(service->page_script());

  // These three properties can be set only while the view is being constructed, hence g_object_new
  // instead of setters.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context.get(),
                                            "user-content-manager", ucm.get(),
                                            "is-controlled-by-automation", automation, nullptr));
  if (!view) return std::unexpected(std::string("the web view could not be created"));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  if (!context.user_agent.empty())
    webkit_settings_set_user_agent(settings, context.user_agent.c_str());
  if (automation) webkit_settings_set_enable_developer_extras(settings, FALSE);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // From here on the entry counts as a live window.
  entry.window = GTK_WINDOW(window);
  entry.view = view;
  gtk_window_set_title(entry.window, config.title.c_str());
  gtk_window_set_default_size(entry.window, config.width, config.height);
  gtk_window_set_resizable(entry.window, config.resizable);
  gtk_window_set_decorated(entry.window, config.decorated);
  gtk_window_set_keep_above(entry.window, config.always_on_top);
  gtk_window_set_deletable(entry.window, config.closable);
  if (config.center) gtk_window_set_position(entry.window, GTK_WIN_POS_CENTER);
  // No shadow to switch off: GTK draws its client-side shadow only as part of decorations.
  GdkGeometry geometry{};
  int hints = 0;
  // GTK takes width and height limits in pairs, so a side left open gets a neutral value. A
  // minimum width of 400 alone becomes 400 by 0.
  if (config.min_width || config.min_height) {
    geometry.min_width = config.min_width.value_or(0);
    geometry.min_height = config.min_height.value_or(0);
    hints |= GDK_HINT_MIN_SIZE;
  }
  // Here the open side gets the largest short, 32767: a maximum width of 800 alone becomes 800 by
  // 32767.
  if (config.max_width || config.max_height) {
    geometry.max_width = config.max_width.value_or(G_MAXSHORT);
    geometry.max_height = config.max_height.value_or(G_MAXSHORT);
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints) gtk_window_set_geometry_hints(entry.window, nullptr, &geometry, GdkWindowHints(hints));

  if (config.transparent) {
    // The visual has to be chosen before the window is realized, so this comes ahead of showing
    // it. A screen without an alpha visual keeps the default one.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
      gtk_widget_set_visual(window, rgba);
    // Stops GTK from painting the theme's background; the view's own background is cleared
    // separately below.
    gtk_widget_set_app_paintable(window, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_add_events(GTK_WIDGET(view), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), &entry);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_button_release), &entry);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), &entry);
  // A fresh binding for each connection, because each deletes its own; sharing one would delete it
  // twice.
  g_signal_connect_data(
      view, "load-changed", G_CALLBACK(on_load_changed), new BridgeBinding{this, &entry},
      [](gpointer d, GClosure*) { delete static_cast<BridgeBinding*>(d); }, GConnectFlags{});
  g_signal_connect_data(
      view, "script-dialog", G_CALLBACK(on_script_dialog), new BridgeBinding{this, &entry},
      [](gpointer d, GClosure*) { delete static_cast<BridgeBinding*>(d); }, GConnectFlags{});
  g_signal_connect_data(
      window, "destroy", G_CALLBACK(on_window_destroy), destroy_data,
      [](gpointer d, GClosure*) { delete static_cast<DestroyData*>(d); }, GConnectFlags{});

  if (config.fullscreen) gtk_window_fullscreen(entry.window);
  if (config.maximized) gtk_window_maximize(entry.window);
  // The page loads even when the window is not to be shown yet.
  webkit_web_view_load_uri(view, entry_url(config).c_str());
  if (config.visible) {
    gtk_widget_show_all(window);
    if (config.focused) {
      gtk_window_present(entry.window);
      gtk_widget_grab_focus(GTK_WIDGET(view));
    }
  }
  return {};
}

// ---- App and AppBuilder --------------------------------------------------------------------

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is a complete type, as destroying the unique_ptr to it requires.
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;

// Blocks until the loop ends. The windows are created from an idle callback, so only once the loop
// is running, and a failure there ends the whole process with status 101.
void App::run() {
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* impl = static_cast<Impl*>(data);
        if (auto made = impl->create_windows(); !made) {
          std::fprintf(stderr, "Failed to setup app: %s\n", made.error().c_str());
          std::exit(101);
        }
        // With no window there would be no destroy signal to end the loop later.
        if (!impl->host.has_windows()) impl->loop->quit();
        return G_SOURCE_REMOVE;
      },
      impl_.get(), nullptr);
  impl_->loop->run();
}

// Consumes the builder: the services and the handler are moved out of it.
std::expected<App, std::string> AppBuilder::build(Context context) {
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(std::string("cannot open the display (is DISPLAY set?)"));

  auto impl = std::make_unique<App::Impl>();
  impl->loop = EventLoop::create();
  // The command line is read only if the context allows automation.
  impl->automation = context.automation && started_for_automation();
  // The built-in services come first, ahead of those registered by the application.
  impl->services.push_back(app_service(context.identity));
  impl->services.push_back(window_service());
  for (auto& s : services_) {
    if (!s) return std::unexpected(std::string("a service was registered empty"));
    impl->services.push_back(std::move(s));
  }
  services_.clear();
  // Must come before the context is moved into `impl`, since the permissions are read from it
  // here.
  impl->dispatcher = std::make_unique<Dispatcher>(impl->services, context.permissions,
                                                  std::move(handler_), AppHandle(impl->loop));
  impl->context = std::move(context);

  // An ephemeral context keeps the pages' data in memory and writes none of it to disk.
  impl->web_context.reset(webkit_web_context_new_ephemeral());
  if (!impl->web_context)
    return std::unexpected(std::string("the web context could not be created"));
  // The raw pointer stays good when the App is moved, because a move passes on the unique_ptr and
  // not the Impl itself.
  webkit_web_context_register_uri_scheme(impl->web_context.get(), std::string(kAppScheme).c_str(),
                                         serve_asset, impl.get(), nullptr);
  if (impl->automation) {
    webkit_web_context_set_automation_allowed(impl->web_context.get(), TRUE);
    g_signal_connect(impl->web_context.get(), "automation-started",
                     G_CALLBACK(on_automation_started), impl.get());
  }
  // Last, when everything in `impl` is in place. The configured windows do not exist yet; run()
  // makes them.
  for (auto& s : impl->services) s->start(impl->host);
  return App(std::move(impl));
}

}  // namespace shell
