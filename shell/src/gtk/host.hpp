// What the GTK backend's services reach of the running shell: its windows, by label.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/context.hpp"
#include "service_support.hpp"

namespace shell {

// The press a window drag starts from: a drag requested over the bridge has no event of its own.
struct ButtonPress {
  guint button = 0;
  int x_root = 0;
  int y_root = 0;
  guint32 time = 0;
};

struct WindowEntry {
  std::string label;
  GtkWindow* window = nullptr;  // owned by GTK; nulled when destroyed
  WebKitWebView* view = nullptr;
  std::optional<ButtonPress> last_press;
};

class ServiceHost {
 public:
  // Main thread only. nullptr once the window has been closed.
  WindowEntry* window(std::string_view label);
  WindowEntry& add_window(std::string label);
  // Whether any window is still open.
  bool has_windows() const;
  const std::vector<std::unique_ptr<WindowEntry>>& windows() const { return windows_; }

 private:
  std::vector<std::unique_ptr<WindowEntry>> windows_;
};

// The window service every application has (the other core one, "app", is platform-neutral).
std::unique_ptr<Service> window_service();

// Native message and confirmation boxes shared by the dialog service and the page's alert/confirm.
// `done` gets true for OK and false for Cancel or a dismissed box.
void show_message_box(GtkWindow* parent, const std::string& title, const std::string& message,
                      std::string_view kind, bool confirm,
                      UniqueFunction<void(bool)> done);

}  // namespace shell
