// The shell's core services on AppKit: the application ("app") and its windows ("window").
#include <cmath>
#include <optional>

#include "host.h"
#include "page_scripts.hpp"

namespace shell {
namespace {

class WindowService final : public Service {
 public:
  std::string_view name() const override { return "window"; }
  std::string page_script() const override { return drag_region_script(); }
  void start(ServiceHost& host) override { host_ = &host; }

  bool handle(std::string_view command, Invoke& call, const AppHandle&) override {
    WindowEntry* entry = host_ ? host_->window(call.window) : nullptr;
    if (!entry) {
      call.reply.reject("The window " + call.window + " is closed");
      return true;
    }
    NSWindow* window = entry->window;
    if (command == "close") {
      // Answered first: closing the last window ends the loop, and with it the answers.
      call.reply.resolve(nullptr);
      [window close];
    } else if (command == "set_resizable") {
      auto value = call.args.find("resizable");
      if (value == call.args.end() || !value->is_boolean()) {
        call.reply.reject("Invalid argument resizable: expected true or false");
        return true;
      }
      if (value->get<bool>()) {
        window.styleMask |= NSWindowStyleMaskResizable;
      } else {
        window.styleMask &= ~NSWindowStyleMaskResizable;
      }
      call.reply.resolve(nullptr);
    } else if (command == "set_size") {
      set_size(window, call);
    } else if (command == "start_dragging") {
      if (!entry->last_mouse_down) {
        call.reply.reject("No mouse button is held to start dragging from");
        return true;
      }
      [window performWindowDragWithEvent:entry->last_mouse_down];
      call.reply.resolve(nullptr);
    } else {
      return false;
    }
    return true;
  }

 private:
  static std::optional<double> side(const Json& args, const char* key) {
    const auto d = window_side_arg(args, key);
    if (!d) return std::nullopt;
    return *d;
  }

  // Sizes are the content's, in points. The top edge stays where it is: AppKit's frames grow
  // from the bottom-left corner, so the origin moves by the change in height.
  static void set_size(NSWindow* window, Invoke& call) {
    const auto width = side(call.args, "width");
    const auto height = side(call.args, "height");
    if (!width || !height) {
      call.reply.reject("Invalid size: width and height must be numbers from 1 to 16384");
      return;
    }
    const NSRect old_frame = window.frame;
    NSRect frame = [window frameRectForContentRect:NSMakeRect(0, 0, *width, *height)];
    frame.origin.x = old_frame.origin.x;
    frame.origin.y = NSMaxY(old_frame) - frame.size.height;
    [window setFrame:frame display:YES];
    const NSSize now = [window contentRectForFrameRect:window.frame].size;
    if (std::lround(now.width) == std::lround(*width) &&
        std::lround(now.height) == std::lround(*height)) {
      call.reply.resolve(nullptr);
    } else {
      call.reply.reject("The window did not take the size " + std::to_string(std::lround(*width)) +
                        "x" + std::to_string(std::lround(*height)) + " (it is " +
                        std::to_string(std::lround(now.width)) + "x" +
                        std::to_string(std::lround(now.height)) + ")");
    }
  }

  ServiceHost* host_ = nullptr;
};

}  // namespace

std::unique_ptr<Service> window_service() { return std::make_unique<WindowService>(); }

}  // namespace shell
