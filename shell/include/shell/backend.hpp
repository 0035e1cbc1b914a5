// The seam between the shell's core and a platform toolkit: the primitives a backend supplies
// (windows, document-start scripts, dialogs, the loop) and the events it reports back. Services,
// their arguments and texts, the bridge, permissions and the window registry live in the core;
// a backend only does what its toolkit must do. Main thread only, unless a comment says otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "shell/context.hpp"
#include "shell/unique_function.hpp"

namespace shell {

class EventLoop;

// A window as the core and its backend name it; given by the core, never reused.
using WindowId = std::uint32_t;

// What a backend needs to know when it starts.
struct BackendSettings {
  std::string app_name;     // menus and the automation session's application name
  std::string user_agent;   // empty keeps the engine's own
  bool automation = false;  // let a WebDriver session drive the windows (test builds only)
};

// A request of the app-local scheme, as the page's engine sent it.
struct SchemeRequest {
  std::string method = "GET";
  std::string path;      // the URL's path, escapes kept
  std::string origin;    // the Origin header ("app://localhost"); empty when none came
  std::string referrer;  // the Referer header: the sending document's address
  // The request's body; nullopt when it could not be read whole.
  std::optional<std::string> body = std::string();
};

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  // An Access-Control-Allow-Origin value; empty for none.
  std::string allow_origin;
};

// Answers one scheme request. Called at most once; a backend must cope with a responder that is
// dropped unanswered (its window went) and with one called after the page stopped waiting.
using SchemeResponder = UniqueFunction<void(SchemeResponse)>;

// The buttons of a message box: OK alone, or for a question the verb that goes on and the one that
// does not. Return presses Cancel where `cancel_is_default` (a step that cannot be undone).
struct BoxButtons {
  std::string ok = "OK";
  std::string cancel = "Cancel";
  bool cancel_is_default = false;
};

struct PickerOptions {
  bool directory = false;
  bool multiple = false;
  std::string start_folder;  // empty: the toolkit's choice
  std::string title;         // empty: the toolkit's heading
};

// What the backend reports to the core, on the main thread.
class BackendEvents {
 public:
  virtual ~BackendEvents() = default;
  // The loop runs: the windows of the context are made now.
  virtual void loop_ready() = 0;
  virtual void scheme_request(WindowId window, SchemeRequest request, SchemeResponder respond) = 0;
  // Whether the window's page may go to `url` (top frame or sub-frame alike).
  virtual bool may_navigate(WindowId window, std::string_view url) = 0;
  // The page's alert (confirm false) or confirm; `done` gets the box's answer.
  virtual void script_dialog(WindowId window, bool confirm, std::string message,
                             UniqueFunction<void(bool)> done) = 0;
  // The web content process of the window ended without being asked to.
  virtual void web_process_ended(WindowId window) = 0;
  // The window is gone (closed by the page, the user or the system).
  virtual void window_closed(WindowId window) = 0;
  // The user or the system asked the application to end (the menu's Quit, Cmd-Q, logging out,
  // restarting, shutting down). True: nothing long runs and the loop has ended, so the process may
  // end now. False: a long call runs (a command started in the background, such as an install),
  // and the loop ends, through the loop's stop, when the last one has ended.
  virtual bool quit_requested() = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // The main thread's loop; made with the backend, on the thread that becomes the main thread.
  virtual std::shared_ptr<EventLoop> loop() = 0;
  // Initialises the toolkit and the web engine; `events` outlives the backend's use of it.
  virtual platform::Result<> start(const BackendSettings& settings, BackendEvents& events) = 0;

  // A window with its web view, not shown yet: frameless or not, transparent, inner size, min and
  // max, resizable, always on top, centred, title (the rest of `config` as far as the toolkit has
  // it).
  virtual platform::Result<> create_window(WindowId window, const WindowConfig& config) = 0;
  // JavaScript run in the window's top frame at document start, before the page's own.
  virtual void add_script(WindowId window, const std::string& source) = 0;
  virtual platform::Result<> load(WindowId window, const std::string& url) = 0;
  virtual void show(WindowId window, bool focus) = 0;
  virtual void set_resizable(WindowId window, bool resizable) = 0;
  // Changes the inner size; `done` gets the inner size the window has afterwards (a window
  // manager may refuse), or nothing when the window went first.
  struct Size {
    int width = 0;
    int height = 0;
  };
  virtual void set_size(WindowId window, Size size,
                        UniqueFunction<void(std::optional<Size>)> done) = 0;
  // Starts a move drag from the mouse button held on the window; false when none is held.
  virtual bool start_dragging(WindowId window) = 0;
  // Closes the window; window_closed follows.
  virtual void close(WindowId window) = 0;

  // Modal to `parent` when given. `done` gets true for OK, false for Cancel or a dismissed box.
  virtual void message_box(std::optional<WindowId> parent, const std::string& title,
                           const std::string& message, std::string_view kind, bool confirm,
                           const BoxButtons& buttons, UniqueFunction<void(bool)> done) = 0;
  // The chosen paths, or nothing when the user cancelled.
  virtual void pick(std::optional<WindowId> parent, const PickerOptions& options,
                    UniqueFunction<void(std::optional<std::vector<std::string>>)> done) = 0;
  // Hands `url` to the system's default application for it; no shell ever sees the address.
  virtual platform::Result<> open_url(const std::string& url) = 0;
};

// The platform's backend, chosen by the build.
std::unique_ptr<Backend> platform_backend();

}  // namespace shell
