// What the Cocoa backend's services reach of the running shell: its windows, by label, and the
// few conversions between C++ and Foundation texts that every file here needs.
#pragma once

#import <Cocoa/Cocoa.h>
#import <WebKit/WebKit.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/context.hpp"
#include "service_support.hpp"

namespace shell {

struct WindowEntry {
  std::string label;
  NSWindow* window = nil;  // nil once closed
  WKWebView* view = nil;
  // The press a window drag starts from: a drag requested over the bridge has no event of its
  // own. Cleared when the button is released.
  NSEvent* last_mouse_down = nil;
};

class ServiceHost {
 public:
  // Main thread only. nullptr once the window has been closed.
  WindowEntry* window(std::string_view label);
  WindowEntry& add_window(std::string label);
  WindowEntry* entry_for(NSWindow* window);
  bool has_windows() const;
  const std::vector<std::unique_ptr<WindowEntry>>& windows() const { return windows_; }

 private:
  std::vector<std::unique_ptr<WindowEntry>> windows_;
};

// The window service every application has (the other core one, "app", is platform-neutral).
std::unique_ptr<Service> window_service();

// Native message and confirmation boxes shared by the dialog service and the page's alert/confirm.
// Shown once the current call has returned; `done` gets true for OK and false for Cancel.
void show_message_box(const std::string& title, const std::string& message, std::string_view kind,
                      bool confirm, UniqueFunction<void(bool)> done);

NSString* ns_string(std::string_view text);
std::string std_string(NSString* text);

}  // namespace shell
