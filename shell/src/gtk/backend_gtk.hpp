// The GTK 3 + WebKitGTK backend: toolkit primitives for the shell's core.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <optional>

#include "shell/backend.hpp"

namespace shell {

template <class T>
struct GObjectFree {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectFree<T>>;

class GtkBackend final : public Backend {
 public:
  // The press a window drag starts from: a drag requested over the bridge has no event of its own.
  struct ButtonPress {
    guint button = 0;
    int x_root = 0;
    int y_root = 0;
    guint32 time = 0;
  };
  struct Window {
    WindowId id = 0;
    GtkWindow* window = nullptr;  // owned by GTK; nulled when destroyed
    WebKitWebView* view = nullptr;
    std::optional<ButtonPress> last_press;
    GtkBackend* backend = nullptr;
    // Whether the window should be resizable: a size change makes it so for a moment and then
    // restores this, which the page may have changed meanwhile.
    bool resizable = false;
  };

  GtkBackend();
  ~GtkBackend() override;

  std::shared_ptr<EventLoop> loop() override { return loop_; }
  platform::Result<> start(const BackendSettings& settings, BackendEvents& events) override;
  platform::Result<> create_window(WindowId id, const WindowConfig& config) override;
  void add_script(WindowId id, const std::string& source) override;
  platform::Result<> load(WindowId id, const std::string& url) override;
  void show(WindowId id, bool focus) override;
  void set_resizable(WindowId id, bool resizable) override;
  void set_size(WindowId id, Size size, UniqueFunction<void(std::optional<Size>)> done) override;
  bool start_dragging(WindowId id) override;
  void close(WindowId id) override;
  void message_box(std::optional<WindowId> parent, const std::string& title,
                   const std::string& message, std::string_view kind, bool confirm,
                   const BoxButtons& buttons, UniqueFunction<void(bool)> done) override;
  void pick(std::optional<WindowId> parent, const PickerOptions& options,
            UniqueFunction<void(std::optional<std::vector<std::string>>)> done) override;
  platform::Result<> open_url(const std::string& url) override;

  // nullptr for a window that is gone.
  Window* find(WindowId id);
  Window* find(WebKitWebView* view);
  GtkWindow* parent_of(std::optional<WindowId> id);
  // The view a WebDriver session drives.
  WebKitWebView* first_view();
  BackendEvents* events() const { return events_; }
  const BackendSettings& settings() const { return settings_; }

 private:
  std::shared_ptr<EventLoop> loop_;
  BackendEvents* events_ = nullptr;
  BackendSettings settings_;
  GObjectPtr<WebKitWebContext> web_context_;
  // Kept for the backend's life: signal handlers hold their addresses.
  std::map<WindowId, std::unique_ptr<Window>> windows_;
};

}  // namespace shell
