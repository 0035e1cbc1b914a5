// The application's core over a backend: building it, its windows, the page's calls and the
// app-local scheme, the page's alert/confirm, and its end.
#include "core.hpp"

#include <algorithm>
#include <cstdio>

#include "page_scripts.hpp"
#include "service_support.hpp"
#include "shell/assets.hpp"
#include "shell/permissions.hpp"

namespace shell {

namespace {

constexpr const char* kNotOwnPage = "Calls are accepted only from the application's own page";
// A page that keeps crashing its web process is not brought back for ever: an empty transparent
// window would stay behind, with nothing to close it by.
constexpr int kMaxReloads = 3;
// The window side the toolkits can all take, in logical pixels.
constexpr int kMaxWindowSide = 16384;

SchemeResponse text_response(int status, std::string text) {
  return {status, "text/plain", std::move(text), {}};
}

// Stops at the first rule broken and returns its text, so a config with several mistakes reports
// one at a time. create_window runs this before it takes an id or touches the backend, which means
// a refused config leaves nothing to undo.
platform::Result<> check_window_config(const WindowConfig& config) {
  auto side_ok = [](int v) { return v >= 1 && v <= kMaxWindowSide; };
  // A limit that is not set passes; one that is set obeys the same 1 to 16384 range as the
  // window's own size.
  auto optional_ok = [&](const std::optional<int>& v) { return !v || side_ok(*v); };
  if (config.label.empty()) return std::unexpected(std::string("a window has no label"));
  if (!side_ok(config.width) || !side_ok(config.height))
    return std::unexpected("the window \"" + config.label + "\" has the size " +
                           std::to_string(config.width) + "x" + std::to_string(config.height) +
                           " (each side must be from 1 to 16384)");
  if (!optional_ok(config.min_width) || !optional_ok(config.min_height) ||
      !optional_ok(config.max_width) || !optional_ok(config.max_height))
    return std::unexpected("the window \"" + config.label +
                           "\" has a minimum or maximum side outside 1 to 16384");
  // The two are compared only when both ends are set, and equal values pass. A minimum width of
  // 800 with a maximum of 600 is refused, while 800 with 800 fixes the width.
  if ((config.min_width && config.max_width && *config.min_width > *config.max_width) ||
      (config.min_height && config.max_height && *config.min_height > *config.max_height))
    return std::unexpected("the window \"" + config.label +
                           "\" has a minimum size larger than its maximum");
  return {};
}

}  // namespace

// ---- ServiceHost ---------------------------------------------------------------------------

const WindowState* ServiceHost::window(std::string_view label) const {
  for (const auto& w : windows_) {
    // Closed windows stay in the list with their flag cleared, so the flag has to be tested along
    // with the label. This is also what lets a new window take the label of a closed one.
    if (w->config.label == label && *w->open) return w.get();
  }
  return nullptr;
}

const WindowState* ServiceHost::window(WindowId id) const {
  for (const auto& w : windows_) {
    if (w->id == id && *w->open) return w.get();
  }
  return nullptr;
}

// Each state has its own heap allocation, so the returned reference and pointers from window()
// stay valid when the vector grows.
WindowState& ServiceHost::add(WindowId id, WindowConfig config) {
  windows_.push_back(std::make_unique<WindowState>());
  windows_.back()->id = id;
  windows_.back()->config = std::move(config);
  return *windows_.back();
}

bool ServiceHost::has_windows() const {
  return std::any_of(windows_.begin(), windows_.end(), [](const auto& w) { return *w->open; });
}

// The sink shares the window's open flag instead of pointing at the window, so a service may keep
// it and answer from another thread after the window has closed. It is good for one answer: the
// first call moves the flag and `deliver` out of it.
Reply::Sink ServiceHost::page_sink(const WindowState& window,
                                   UniqueFunction<void(std::string)> deliver) const {
  return [loop = loop_, open = window.open, deliver = std::move(deliver)](
             bool ok, std::string payload) mutable {
    // The reply is encoded on the answering thread; just the finished text travels to the main
    // thread.
    auto task = [open = std::move(open), deliver = std::move(deliver),
                 text = encode_reply(ok, payload)]() mutable {
      // Read when the task runs, not when it is posted: a window that closed in between gets no
      // delivery.
      if (*open) deliver(std::move(text));
    };
    // The toolkits are main-thread only; once the loop has ended the answer has nowhere to go.
    (void)loop->post(std::move(task));
  };
}

// ---- the app-local scheme ------------------------------------------------------------------

SchemeResponse asset_response(const AssetTable& assets, std::string_view path) {
  const Asset* asset = find_asset(assets, path);
  if (!asset) return text_response(404, "Not found");
  auto bytes = decompress_asset(*asset);
  if (!bytes) return text_response(500, bytes.error());
  // The content type follows from the path stored in the table, not from the path the page asked
  // for.
  return {200,
          std::string(content_type_for(asset->path)),
          std::string(bytes->begin(), bytes->end()),
          {}};
}

std::string origin_of(std::string_view url) {
  const auto colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return {};
  const auto end = url.find_first_of("/?#", colon + 3);
  return std::string(url.substr(0, end));
}

// ---- App::Impl -----------------------------------------------------------------------------

App::Impl::Impl(std::unique_ptr<Backend> b, Context c)
    : backend(std::move(b)), loop(backend->loop()), context(std::move(c)), host(*backend, loop) {}

App::Impl::~Impl() {
  for (const auto& w : host.windows()) {
    // The flag is cleared before the backend closes the window, so an answer whose task runs from
    // here on is dropped instead of reaching a page that is being torn down.
    if (*w->open) {
      *w->open = false;
      backend->close(w->id);
    }
  }
}

bool App::Impl::own_origin(std::string_view origin) const {
  if (origin == kAppOrigin) return true;
  // The empty check matters because origin_of gives an empty string for a development address
  // without a scheme; without it, a request with no known sender would equal that and be accepted.
  return context.dev_url && !origin.empty() && origin == origin_of(*context.dev_url);
}

// The order matters: the window is registered and its scripts are added before the page loads,
// because the page's first call is looked up by window id and needs the bridge script in place.
// When the load fails the window is already registered, so the destructor closes it.
platform::Result<> App::Impl::create_window(const WindowConfig& config) {
  if (auto checked = check_window_config(config); !checked) return checked;
  if (host.window(config.label))
    return std::unexpected("a window labelled \"" + config.label + "\" already exists");
  // With a development address the page does not come from the built-in files, so their table is
  // not consulted.
  if (!context.dev_url && !find_asset(context.assets, config.url))
    return std::unexpected("the built-in files hold no page for \"" + config.url + "\"");

  // An id is used up even when the backend then fails, and is not handed out again, so a late
  // event for a closed window cannot hit a newer one.
  const WindowId id = next_id++;
  if (auto made = backend->create_window(id, config); !made) return made;
  host.add(id, config);
  backend->add_script(id, bridge_script(std::string(kAppOrigin) + std::string(kCallPath),
                                        std::string(kAppOrigin) + std::string(kCallAtOncePath)));
  for (const auto& service : services) {
    if (auto script = service->page_script(); !script.empty()) backend->add_script(id, script);
  }
  if (auto loaded = backend->load(id, entry_url(context, config)); !loaded) return loaded;
  if (config.visible) backend->show(id, config.focused);
  return {};
}

// Creates the configured windows in order and gives up at the first failure. The error is kept in
// setup_failure because there is no caller to return it to; App::run() reports it once the loop
// has ended.
void App::Impl::loop_ready() {
  for (const auto& config : context.windows) {
    if (auto made = create_window(config); !made) {
      setup_failure = made.error();
      loop->quit();
      return;
    }
  }
  // With no window open, no close event would ever come to end the loop.
  if (!host.has_windows()) loop->quit();
}

void App::Impl::scheme_request(WindowId id, SchemeRequest request, SchemeResponder respond) {
  // Both conditions must hold for a call: a GET of a call path is looked up as a built-in file
  // like any other path.
  if (request.method != "POST" || !CallBridge::is_call_path(request.path)) {
    respond(asset_response(context.assets, request.path));
    return;
  }
  // A call. The development server's page is another origin, and reads the answer only when the
  // response names it.
  std::string allow = context.dev_url && request.origin == origin_of(*context.dev_url)
                          ? request.origin
                          : std::string();
  auto deliver = [respond = std::move(respond), allow](std::string text) mutable {
    respond({200, "application/json", std::move(text), std::move(allow)});
  };
  const WindowState* window = host.window(id);
  if (!window) return;  // its page is going away with it
  // Only the application's own page speaks for its window: a page of another origin could post
  // here as well, without reading the answer, so the sender's origin is checked, not the window's
  // address. The engine sends no Origin with a same-origin request of its own scheme; then the
  // sending document's address, which a page cannot set to another origin's, tells it.
  const std::string sender = !request.origin.empty() ? request.origin : origin_of(request.referrer);
  if (!own_origin(sender)) {
    // The refusal takes the same route as an ordinary answer, so the page script receives
    // {"ok":false,"error":...} with status 200 and rejects the call.
    Reply(host.page_sink(*window, std::move(deliver))).reject(kNotOwnPage);
    return;
  }
  // The bridge can make several sinks for one request, one for the call itself and others for
  // requests that wait on it, so it gets this factory instead of a finished sink.
  const PageSink sink = [this, window](UniqueFunction<void(std::string)> deliver) {
    return host.page_sink(*window, std::move(deliver));
  };
  bridge->receive(id, window->config.label, request.path, std::move(request.body), sink,
                  std::move(deliver));
}

bool App::Impl::may_navigate(WindowId, std::string_view url) {
  return may_navigate_to(context, url);
}

// The page's own alert and confirm are held to the same permissions as the dialog service's
// commands, so a window that may not call "dialog.message" cannot open a box through alert either.
// `done` is answered on both paths, since the page's script waits for it.
void App::Impl::script_dialog(WindowId id, bool confirm, std::string message,
                              UniqueFunction<void(bool)> done) {
  const WindowState* window = host.window(id);
  const bool has_dialog_service = std::any_of(services.begin(), services.end(),
                                              [](const auto& s) { return s->name() == "dialog"; });
  // Refused: the page gets the answer of a dismissed box, and nothing is shown.
  if (!window || !has_dialog_service ||
      !call_allowed(dispatcher->permissions(), window->config.label,
                    confirm ? "dialog.confirm" : "dialog.message", Json::object())) {
    done(false);
    return;
  }
  backend->message_box(id, window->config.title, message, "info", confirm, {}, std::move(done));
}

void App::Impl::web_process_ended(WindowId id) {
  // Searched by hand because host.window() returns a const pointer and the crash count has to be
  // changed.
  auto found = std::find_if(host.windows().begin(), host.windows().end(),
                            [&](const auto& w) { return w->id == id && *w->open; });
  if (found == host.windows().end()) return;
  WindowState& window = **found;
  // The count goes up before the comparison: crashes 1 to 3 reload the entry page, the 4th closes
  // the window without trying a load. A reload that fails closes it at once.
  if (++window.crashes > kMaxReloads || !backend->load(id, entry_url(context, window.config))) {
    backend->close(id);
  }
}

void App::Impl::window_closed(WindowId id) {
  for (const auto& w : host.windows()) {
    // Cleared first, because has_windows() below reads these flags, and so do answers still queued
    // for the page.
    if (w->id == id) *w->open = false;
  }
  bridge->window_closed(id);
  // Closing the last window ends the loop directly, whereas quit_requested() lets running
  // background tasks finish first.
  if (!host.has_windows()) loop->quit();
}

// True when the loop ended now, false when it will end after the last background task.
bool App::Impl::quit_requested() { return loop->quit_when_idle(); }

// ---- App and AppBuilder --------------------------------------------------------------------

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defined here because destroying the held Impl needs its
// complete type.
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;

// Blocks until the loop ends. A window that could not be created at start-up gives exit code 101
// and a line on stderr; every other end gives 0.
int App::run() {
  impl_->loop->run();
  if (impl_->setup_failure) {
    std::fprintf(stderr, "Failed to setup app: %s\n", impl_->setup_failure->c_str());
    return 101;
  }
  return 0;
}

AppHandle App::handle() const { return AppHandle(impl_->loop); }

AppBuilder::AppBuilder() = default;
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;
AppBuilder::~AppBuilder() = default;

// An empty pointer is accepted here and refused later by build(), which can return an error.
AppBuilder& AppBuilder::service(std::unique_ptr<Service> service) {
  services_.push_back(std::move(service));
  return *this;
}

AppBuilder& AppBuilder::command_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::call_observer(CallObserver observer) {
  observer_ = std::move(observer);
  return *this;
}

platform::Result<App> AppBuilder::build(Context context) {
  return build(std::move(context), platform_backend());
}

// Wires the parts in dependency order. The backend, the dispatcher and the bridge keep hold of
// objects inside Impl, which works because Impl lives on the heap and stays put when App is moved.
// The builder's services and callbacks are moved out, so it is spent after a successful build.
platform::Result<App> AppBuilder::build(Context context, std::unique_ptr<Backend> backend) {
  if (!backend) return std::unexpected(std::string("no backend for this system"));
  for (const auto& s : services_) {
    if (!s) return std::unexpected(std::string("a service was registered empty"));
  }
  // Taken before the next statement moves `context` away.
  const BackendSettings settings{context.identity.product_name, context.user_agent,
                                 context.automation};
  auto impl = std::make_unique<App::Impl>(std::move(backend), std::move(context));
  // The two core services come first, so they also start, and add their page scripts, ahead of the
  // application's own.
  impl->services.push_back(app_service(impl->context.identity));
  impl->services.push_back(window_service());
  for (auto& s : services_) impl->services.push_back(std::move(s));
  services_.clear();
  // The dispatcher keeps a span over impl->services, so the list must be complete by now; adding a
  // service later could reallocate the vector and leave the span dangling.
  impl->dispatcher = std::make_unique<Dispatcher>(impl->services, impl->context.permissions,
                                                  std::move(handler_), AppHandle(impl->loop));
  impl->bridge = std::make_unique<CallBridge>(*impl->dispatcher, std::move(observer_));
  // Started after the dispatcher and the bridge exist, because the backend's events are handled by
  // Impl methods that use both.
  if (auto started = impl->backend->start(settings, *impl); !started)
    return std::unexpected(started.error());
  for (auto& s : impl->services) s->start(impl->host);
  return App(std::move(impl));
}

}  // namespace shell
