// The AppKit + WKWebView backend: toolkit primitives for the shell's core.
#pragma once

#import <Cocoa/Cocoa.h>
#import <WebKit/WebKit.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "shell/backend.hpp"

@class ShellAppDelegate;
@class ShellSchemeHandler;
@class ShellWindowDelegate;

namespace shell {

NSString* ns_string(std::string_view text);
std::string std_string(NSString* text);

// Runs `block` on the main thread's run loop in its common modes, which a modal panel's loop
// serves too: unlike the main dispatch queue, work posted there is not held up while a panel
// shown from a queued block is open.
void perform_on_main(void (^block)(void));

// The application answered NSTerminateLater: when the loop ends, AppKit is told to go on with the
// termination (and ends the process) instead of the loop being stopped. Main thread.
void reply_to_termination_when_loop_ends();

class CocoaBackend final : public Backend {
 public:
  struct Window {
    NSWindow* window = nil;  // nil once closed
    WKWebView* view = nil;
    ShellWindowDelegate* delegate = nil;  // windows and web views hold their delegates weakly
    // The press a window drag starts from: a drag asked for over the bridge has no event of its
    // own. Cleared when the button is released.
    NSEvent* last_mouse_down = nil;
    // Looks, while the button is held after a drag, for its release (see release_after_drag).
    NSTimer* release_timer = nil;
  };

  CocoaBackend();
  ~CocoaBackend() override;

  std::shared_ptr<EventLoop> loop() override { return loop_; }
  platform::Result<> start(const BackendSettings& settings, BackendEvents& events) override;
  platform::Result<> create_window(WindowId wid, const WindowConfig& config) override;
  void add_script(WindowId wid, const std::string& source) override;
  platform::Result<> load(WindowId wid, const std::string& url) override;
  void show(WindowId wid, bool focus) override;
  void set_resizable(WindowId wid, bool resizable) override;
  void set_size(WindowId wid, Size size, UniqueFunction<void(std::optional<Size>)> done) override;
  bool start_dragging(WindowId wid) override;
  void close(WindowId wid) override;
  void message_box(std::optional<WindowId> parent, const std::string& title,
                   const std::string& message, std::string_view kind, bool confirm,
                   const BoxButtons& buttons, UniqueFunction<void(bool)> done) override;
  void pick(std::optional<WindowId> parent, const PickerOptions& options,
            UniqueFunction<void(std::optional<std::vector<std::string>>)> done) override;
  platform::Result<> open_url(const std::string& url) override;

  Window* find(WindowId wid);
  BackendEvents* events() const { return events_; }
  // The window closed: forget it and tell the core.
  void closed(WindowId wid);

 private:
  // Gives the web view the release of `press` once the button is up, unless the view had it.
  void release_after_drag(WindowId wid, NSEvent* press);

  std::shared_ptr<EventLoop> loop_;
  BackendEvents* events_ = nullptr;
  BackendSettings settings_;
  ShellAppDelegate* app_delegate_ = nil;  // NSApp holds its delegate weakly
  id mouse_monitor_ = nil;
  std::map<WindowId, Window> windows_;
};

// Brings the application to the front, as the running system allows.
void activate_application();

}  // namespace shell
