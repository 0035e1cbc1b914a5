// The shell's window service on GTK.
#include <cmath>

#include "host.hpp"
#include "page_scripts.hpp"

namespace shell {
namespace {

// One size change in flight: answered on the window's next configure event, or when the window
// reports the size already, or when it goes away.
struct SizeChange {
  Reply reply;
  GtkWindow* window;
  bool was_resizable;
  int width, height;
  gulong handler = 0;
  guint timeout = 0;

  void watch() {
    g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
  }

  void finish() {
    if (timeout) g_source_remove(timeout);
    if (!window) {
      reply.reject("The window was closed");
      delete this;
      return;
    }
    g_object_remove_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
    if (handler) g_signal_handler_disconnect(window, handler);
    gtk_window_set_resizable(window, was_resizable);
    int w = 0, h = 0;
    gtk_window_get_size(window, &w, &h);
    if (w == width && h == height) {
      reply.resolve(nullptr);
    } else {
      reply.reject("The window did not take the size " + std::to_string(width) + "x" +
                   std::to_string(height) + " (it is " + std::to_string(w) + "x" +
                   std::to_string(h) + ")");
    }
    delete this;
  }
};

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
    if (command == "close") {
      gtk_window_close(entry->window);
      call.reply.resolve(nullptr);
    } else if (command == "set_resizable") {
      auto value = call.args.find("resizable");
      if (value == call.args.end() || !value->is_boolean()) {
        call.reply.reject("Invalid argument resizable: expected true or false");
        return true;
      }
      gtk_window_set_resizable(entry->window, value->get<bool>());
      call.reply.resolve(nullptr);
    } else if (command == "set_size") {
      set_size(*entry, call);
    } else if (command == "start_dragging") {
      if (!entry->last_press) {
        call.reply.reject("No mouse button is held to start dragging from");
        return true;
      }
      const ButtonPress& p = *entry->last_press;
      gtk_window_begin_move_drag(entry->window, static_cast<gint>(p.button), p.x_root, p.y_root,
                                 p.time);
      call.reply.resolve(nullptr);
    } else {
      return false;
    }
    return true;
  }

 private:
  static std::optional<int> side(const Json& args, const char* key) {
    const auto d = window_side_arg(args, key);
    if (!d) return std::nullopt;
    return static_cast<int>(*d);
  }

  static void set_size(WindowEntry& entry, Invoke& call) {
    const auto width = side(call.args, "width");
    const auto height = side(call.args, "height");
    if (!width || !height) {
      call.reply.reject("Invalid size: width and height must be numbers from 1 to 16384");
      return;
    }
    int w = 0, h = 0;
    gtk_window_get_size(entry.window, &w, &h);
    if (w == *width && h == *height) {
      // No configure event would come for an unchanged size.
      call.reply.resolve(nullptr);
      return;
    }
    auto* change =
        new SizeChange{std::move(call.reply), entry.window,
                       static_cast<bool>(gtk_window_get_resizable(entry.window)), *width, *height};
    change->watch();
    // A non-resizable window snaps back to its old size; it is made resizable for the change.
    gtk_window_set_resizable(entry.window, TRUE);
    gtk_window_set_default_size(entry.window, *width, *height);
    gtk_window_resize(entry.window, *width, *height);
    change->handler = g_signal_connect_swapped(
        entry.window, "configure-event", G_CALLBACK(+[](SizeChange* c, GdkEvent*) -> gboolean {
          // Let GTK take in the new size before it is read back.
          c->handler = (g_signal_handler_disconnect(c->window, c->handler), 0);
          g_idle_add(
              [](gpointer d) -> gboolean {
                static_cast<SizeChange*>(d)->finish();
                return G_SOURCE_REMOVE;
              },
              c);
          if (c->timeout) c->timeout = (g_source_remove(c->timeout), 0);
          return FALSE;
        }),
        change);
    // A window manager may refuse the size and send nothing; the page still gets its answer.
    change->timeout = g_timeout_add(
        2000,
        [](gpointer d) -> gboolean {
          auto* c = static_cast<SizeChange*>(d);
          c->timeout = 0;
          c->finish();
          return G_SOURCE_REMOVE;
        },
        change);
  }

  ServiceHost* host_ = nullptr;
};

}  // namespace

std::unique_ptr<Service> window_service() { return std::make_unique<WindowService>(); }

}  // namespace shell
