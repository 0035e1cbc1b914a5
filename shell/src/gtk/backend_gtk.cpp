// The GTK 3 + WebKitGTK backend: windows with their web views, the app-local scheme, navigation
// and page-dialog hooks, the window's size and drag, and WebDriver automation in test builds.
#include "backend_gtk.hpp"

#include <libsoup/soup.h>

#include <thread>

#include "shell/assets.hpp"
#include "shell/event_loop.hpp"

namespace shell {

namespace {

// A POST body above 67,108,864 bytes is not passed on to the core.
constexpr gsize kMaxCallBytes = 64 * 1024 * 1024;

// One request of the app-local scheme until it is answered. One dropped unanswered (its window
// went, or the loop ended) fails the load rather than leave it pending.
class PendingRequest {
 public:
  // Must be made on the main thread: the thread noted here is the one on which the destructor may
  // still talk to WebKit.
  explicit PendingRequest(WebKitURISchemeRequest* request)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))),
        thread_(std::this_thread::get_id()) {}
  // Two copies would both try to answer the same request.
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;
  ~PendingRequest() {
    // Away from the main thread only the reference may be let go: WebKit is main-thread only.
    if (std::this_thread::get_id() == thread_) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "No answer");
      webkit_uri_scheme_request_finish_error(request_.get(), error);
      g_error_free(error);
    }
  }

  // May be called once, on the main thread: it gives the request away, and nothing is left for a
  // second answer.
  void finish(const SchemeResponse& answer) {
    GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    // WebKit is told the length up front, taken from the same body the stream reads.
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(answer.body.size())));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status),
                                          nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
    // fetch() sees only the type given as a header.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
    // Without this header WebKit keeps the answer from a page of another origin, so an empty value
    // amounts to a refusal.
    if (!answer.allow_origin.empty())
      soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                                  answer.allow_origin.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    // release() comes first and marks the request as answered; the temporary it returns holds the
    // reference until the call is over.
    webkit_uri_scheme_request_finish_with_response(release().get(), response.get());
  }

 private:
  GObjectPtr<WebKitURISchemeRequest> release() {
    // An empty id equals that of no running thread, so the destructor will not report a failure
    // for a request already answered.
    thread_ = std::thread::id();
    return std::move(request_);
  }
  GObjectPtr<WebKitURISchemeRequest> request_;
  // The main thread's id while the request is open, empty once it is answered.
  std::thread::id thread_;
};

std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
  GObjectPtr<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
  // No stream means no body, which is an empty text and not an error.
  if (!stream) return std::string();
  std::string body;
  char chunk[16 * 1024];
  for (;;) {
    const gssize n = g_input_stream_read(stream.get(), chunk, sizeof chunk, nullptr, nullptr);
    // Covers both a failed read, where n is negative and the second test is skipped, and a body
    // that would grow past the limit. Either way the caller gets no value, never a truncated text.
    if (n < 0 || body.size() + static_cast<gsize>(n) > kMaxCallBytes) return std::nullopt;
    if (n == 0) return body;
    body.append(chunk, static_cast<std::size_t>(n));
  }
}

// Turns WebKit's request into a plain SchemeRequest for the core, together with a callback that
// owns the pending request. The core can answer at once or later; if it drops the callback, the
// load fails.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* backend = static_cast<GtkBackend*>(data);
  // Made before anything can return, so each way out of this function either answers the request
  // or fails it.
  auto pending = std::make_unique<PendingRequest>(request);
  GtkBackend::Window* window = backend->find(webkit_uri_scheme_request_get_web_view(request));
  if (!window || !backend->events()) return;  // failed by `pending`
  SchemeRequest r;
  // WebKit may give null for the method, the path and the headers; the fields then keep their
  // initial values.
  if (const char* method = webkit_uri_scheme_request_get_http_method(request)) r.method = method;
  if (const char* path = webkit_uri_scheme_request_get_path(request)) r.path = path;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* origin = soup_message_headers_get_one(headers, "Origin")) r.origin = origin;
    if (const char* referrer = soup_message_headers_get_one(headers, "Referer"))
      r.referrer = referrer;
  }
  // Bodies are read for POST only. One that fails or is too large arrives as no value, which the
  // core can tell from an empty body.
  if (r.method == "POST") r.body = read_body(request);
  backend->events()->scheme_request(
      window->id, std::move(r),
      [pending = std::move(pending)](SchemeResponse answer) { pending->finish(answer); });
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* window = static_cast<GtkBackend::Window*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  BackendEvents* events = window->backend->events();
  // The core decides by window and address. With no core to ask, as during teardown, or with no
  // address, the navigation is refused.
  if (uri && events && events->may_navigate(window->id, uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* window = static_cast<GtkBackend::Window*>(data);
  // Only the plain press counts, not the additional double-click and triple-click events.
  // start_dragging later hands these values to the window manager.
  if (event->type == GDK_BUTTON_PRESS) {
    window->last_press = GtkBackend::ButtonPress{event->button, static_cast<int>(event->x_root),
                                                 static_cast<int>(event->y_root), event->time};
  }
  return FALSE;  // the page still gets the press
}

gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer data) {
  // Once the button is up, start_dragging has nothing to start from and returns false.
  static_cast<GtkBackend::Window*>(data)->last_press.reset();
  return FALSE;
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* window = static_cast<GtkBackend::Window*>(data);
  const auto kind = webkit_script_dialog_get_dialog_type(dialog);
  const bool confirm = kind == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  BackendEvents* events = window->backend->events();
  // Kinds other than alert and confirm, and any dialog while no core is attached, are left to
  // WebKit.
  if ((kind != WEBKIT_SCRIPT_DIALOG_ALERT && !confirm) || !events) return FALSE;
  webkit_script_dialog_ref(dialog);
  // The core has to call the callback exactly once: until then the page's script waits, and the
  // callback gives back the reference taken above.
  events->script_dialog(window->id, confirm, webkit_script_dialog_get_message(dialog),
                        [dialog, confirm](bool ok) {
                          if (confirm) webkit_script_dialog_confirm_set_confirmed(dialog, ok);
                          webkit_script_dialog_close(dialog);
                          webkit_script_dialog_unref(dialog);
                        });
  return TRUE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto* window = static_cast<GtkBackend::Window*>(data);
  BackendEvents* events = window->backend->events();
  // An end that the application itself asked for is not news; a crash or a process stopped for its
  // memory use is reported.
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API && events)
    events->web_process_ended(window->id);
}

// window.close() from the page.
void on_view_close(WebKitWebView*, gpointer data) {
  auto* window = static_cast<GtkBackend::Window*>(data);
  // Destroying the widget runs on_window_destroy, which reports the close to the core.
  if (window->window) gtk_widget_destroy(GTK_WIDGET(window->window));
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<GtkBackend::Window*>(data);
  // Cleared before the core is told, so that a find() made from within window_closed already
  // treats the window as gone. The Window itself stays in the map.
  window->window = nullptr;
  window->view = nullptr;
  if (BackendEvents* events = window->backend->events()) events->window_closed(window->id);
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  // Automation drives a window the application has already opened; with none open it gets null.
  return static_cast<GtkBackend*>(data)->first_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* backend = static_cast<GtkBackend*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, backend->settings().app_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), backend);
}

}  // namespace

GtkBackend::GtkBackend() : loop_(EventLoop::create()) {}

GtkBackend::~GtkBackend() {
  events_ = nullptr;  // the core is going: nothing more is reported
  // Done while the map still exists, because the destroy handlers write to its Window objects.
  for (auto& [key, w] : windows_) {
    if (w->window) gtk_widget_destroy(GTK_WIDGET(w->window));
  }
}

// A closed window keeps its entry with null pointers, and is reported here as not found. The
// methods that take an id rely on this and need no check of their own.
GtkBackend::Window* GtkBackend::find(WindowId id) {
  auto found = windows_.find(id);
  return found != windows_.end() && found->second->window ? found->second.get() : nullptr;
}

GtkBackend::Window* GtkBackend::find(WebKitWebView* view) {
  for (auto& [key, w] : windows_) {
    // Closed entries have a null view, so a null argument must not be compared with them.
    if (view && w->view == view) return w.get();
  }
  return nullptr;
}

WebKitWebView* GtkBackend::first_view() {
  for (auto& [key, w] : windows_) {
    if (w->view) return w->view;
  }
  return nullptr;
}

// No id and a closed window both give null, which GTK takes as a dialog without a parent.
GtkWindow* GtkBackend::parent_of(std::optional<WindowId> id) {
  Window* window = id ? find(*id) : nullptr;
  return window ? window->window : nullptr;
}

platform::Result<> GtkBackend::start(const BackendSettings& settings, BackendEvents& events) {
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(std::string("cannot open the display (is DISPLAY set?)"));
  // The settings are copied, but only the address of `events` is kept, so that object has to
  // remain valid while the backend may report to it.
  settings_ = settings;
  events_ = &events;
  web_context_.reset(webkit_web_context_new_ephemeral());
  if (!web_context_) return std::unexpected(std::string("the web context could not be created"));
  webkit_web_context_register_uri_scheme(web_context_.get(), std::string(kAppScheme).c_str(),
                                         on_scheme_request, this, nullptr);
  // The development server's page posts its calls here from another origin.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(
      webkit_web_context_get_security_manager(web_context_.get()), std::string(kAppScheme).c_str());
  // Allowed on the context here; each view also has to be marked when it is constructed in
  // create_window.
  if (settings.automation) {
    webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
    g_signal_connect(web_context_.get(), "automation-started", G_CALLBACK(on_automation_started),
                     this);
  }
  // loop_ready is reported from the running loop, not from inside start(), so the core can finish
  // its own setup first. The callback runs once.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        if (BackendEvents* e = static_cast<GtkBackend*>(data)->events()) e->loop_ready();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  return {};
}

// Makes the window but neither loads nor shows it. That leaves the caller room to add scripts
// before load() and to call show() when it wants.
platform::Result<> GtkBackend::create_window(WindowId id, const WindowConfig& config) {
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                   "is-controlled-by-automation", settings_.automation, nullptr));
  if (!view) return std::unexpected(std::string("the web view could not be created"));
  WebKitSettings* web_settings = webkit_web_view_get_settings(view);
  if (!settings_.user_agent.empty())
    webkit_settings_set_user_agent(web_settings, settings_.user_agent.c_str());
  if (settings_.automation) webkit_settings_set_enable_developer_extras(web_settings, FALSE);

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_decorated(window, config.decorated);
  gtk_window_set_keep_above(window, config.always_on_top);
  gtk_window_set_deletable(window, config.closable);
  if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  // No shadow to switch off: GTK draws its client-side shadow only as part of decorations.
  GdkGeometry geometry{};
  int hints = 0;
  // One limit alone still needs a value for the other side: a minimum height of 300 alone is
  // passed on as 0 by 300.
  if (config.min_width || config.min_height) {
    geometry.min_width = config.min_width.value_or(0);
    geometry.min_height = config.min_height.value_or(0);
    hints |= GDK_HINT_MIN_SIZE;
  }
  // An unset maximum becomes 32767, in effect no limit.
  if (config.max_width || config.max_height) {
    geometry.max_width = config.max_width.value_or(G_MAXSHORT);
    geometry.max_height = config.max_height.value_or(G_MAXSHORT);
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints) gtk_window_set_geometry_hints(window, nullptr, &geometry, GdkWindowHints(hints));
  // Needs three things together: a visual with alpha, no background from the theme, and a clear
  // background in the view. The visual must be set before the window is realized.
  if (config.transparent) {
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget)))
      gtk_widget_set_visual(widget, rgba);
    gtk_widget_set_app_paintable(widget, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));

  auto& entry = windows_[id];
  // Allocated separately so that its address never changes: the signal handlers below keep the raw
  // pointer. The entry therefore has to outlast the widgets and is not erased when the window
  // closes.
  entry = std::make_unique<Window>(Window{id, window, view, std::nullopt, this, config.resizable});
  Window* w = entry.get();
  gtk_widget_add_events(GTK_WIDGET(view), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), w);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_button_release), w);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), w);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), w);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), w);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_window_destroy), w);
  if (config.fullscreen) gtk_window_fullscreen(window);
  if (config.maximized) gtk_window_maximize(window);
  return {};
}

// Affects documents loaded afterwards, so it belongs before load(). The script runs in the top
// frame only, ahead of the page's own scripts.
void GtkBackend::add_script(WindowId id, const std::string& source) {
  Window* w = find(id);
  if (!w) return;
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(w->view), script);
  webkit_user_script_unref(script);
}

// Success means that the load was started; whether the page arrives is not known here.
platform::Result<> GtkBackend::load(WindowId id, const std::string& url) {
  Window* w = find(id);
  if (!w) return std::unexpected(std::string("the window is gone"));
  webkit_web_view_load_uri(w->view, url.c_str());
  return {};
}

void GtkBackend::show(WindowId id, bool focus) {
  Window* w = find(id);
  if (!w) return;
  gtk_widget_show_all(GTK_WIDGET(w->window));
  if (focus) {
    gtk_window_present(w->window);
    gtk_widget_grab_focus(GTK_WIDGET(w->view));
  }
}

void GtkBackend::set_resizable(WindowId id, bool resizable) {
  Window* w = find(id);
  if (!w) return;
  // Noted as well as applied, because a size change in flight makes the window resizable for a
  // while and restores this value at its end.
  w->resizable = resizable;
  gtk_window_set_resizable(w->window, resizable);
}

namespace {

// One size change in flight: answered on the window's next configure event, or when the window
// reports the size already, or when it goes away.
struct SizeChange {
  UniqueFunction<void(std::optional<Backend::Size>)> done;
  // A weak pointer: GLib sets it to null when the window goes, and finish() takes that as its
  // sign.
  GtkWindow* window;
  // Read only while `window` is not null, for the resizable setting to restore.
  const GtkBackend::Window* entry;
  gulong handler = 0;
  guint timeout = 0;

  // Ends the change: cancels what could still call back, answers once and deletes the object.
  // Nothing may touch the object afterwards.
  void finish() {
    if (timeout) g_source_remove(timeout);
    if (!window) {
      done(std::nullopt);
      delete this;
      return;
    }
    // Without this GLib would later write null into memory that has been freed.
    g_object_remove_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
    // Still connected when the timeout came first; a later configure event would then reach a
    // deleted object.
    if (handler) g_signal_handler_disconnect(window, handler);
    // Uses the setting as it is now, so a set_resizable() made during the change is kept.
    gtk_window_set_resizable(window, entry->resizable);
    Backend::Size now;
    // The answer is the size the window really has, which may differ from the one asked for.
    gtk_window_get_size(window, &now.width, &now.height);
    done(now);
    delete this;
  }
};

}  // namespace

// Answers through `done`: at once if the window is gone or already has the size, otherwise after
// the next configure event or after two seconds.
void GtkBackend::set_size(WindowId id, Size size, UniqueFunction<void(std::optional<Size>)> done) {
  Window* w = find(id);
  if (!w) return done(std::nullopt);
  Size now;
  gtk_window_get_size(w->window, &now.width, &now.height);
  // No configure event would come for an unchanged size.
  if (now.width == size.width && now.height == size.height) return done(now);
  // Owned by no one but itself; finish() deletes it.
  auto* change = new SizeChange{std::move(done), w->window, w};
  g_object_add_weak_pointer(G_OBJECT(w->window), reinterpret_cast<gpointer*>(&change->window));
  // A non-resizable window snaps back to its old size; it is made resizable for the change.
  gtk_window_set_resizable(w->window, TRUE);
  gtk_window_set_default_size(w->window, size.width, size.height);
  gtk_window_resize(w->window, size.width, size.height);
  // Swapped, so that the handler receives `change` as its first argument. It acts on the first
  // configure event only and disconnects itself.
  change->handler = g_signal_connect_swapped(
      w->window, "configure-event", G_CALLBACK(+[](SizeChange* c, GdkEvent*) -> gboolean {
        // Let GTK take in the new size before it is read back.
        c->handler = (g_signal_handler_disconnect(c->window, c->handler), 0);
        g_idle_add(
            [](gpointer d) -> gboolean {
              static_cast<SizeChange*>(d)->finish();
              return G_SOURCE_REMOVE;
            },
            c);
        // From here the idle callback alone calls finish(); a timeout left running could call it
        // on a deleted object.
        if (c->timeout) c->timeout = (g_source_remove(c->timeout), 0);
        // FALSE lets GTK's own handling of the event go on.
        return FALSE;
      }),
      change);
  // A window manager may refuse the size and send nothing; the page still gets its answer.
  change->timeout = g_timeout_add(
      2000,
      [](gpointer d) -> gboolean {
        auto* c = static_cast<SizeChange*>(d);
        // This source is already running and removes itself by its return value, so finish() must
        // not remove it too.
        c->timeout = 0;
        c->finish();
        return G_SOURCE_REMOVE;
      },
      change);
}

bool GtkBackend::start_dragging(WindowId id) {
  Window* w = find(id);
  // A move can begin only while a button is held, because the window manager takes over that very
  // press, with its button, position and time.
  if (!w || !w->last_press) return false;
  const ButtonPress& p = *w->last_press;
  gtk_window_begin_move_drag(w->window, static_cast<gint>(p.button), p.x_root, p.y_root, p.time);
  return true;
}

void GtkBackend::close(WindowId id) {
  // Asks for the close as the title bar's button would; the core hears of it later through
  // on_window_destroy.
  if (Window* w = find(id)) gtk_window_close(w->window);
}

platform::Result<> GtkBackend::open_url(const std::string& url) {
  GError* error = nullptr;
  // Launched directly by the desktop's handler table: no shell sees the URL.
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
  // Copied out before the error that holds the text is freed. GLib may also fail without giving an
  // error.
  std::string reason = error ? error->message : "no handler";
  g_clear_error(&error);
  return std::unexpected(std::move(reason));
}

std::unique_ptr<Backend> platform_backend() { return std::make_unique<GtkBackend>(); }

}  // namespace shell
