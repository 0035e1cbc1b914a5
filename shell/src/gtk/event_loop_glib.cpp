// The event loop on GLib's default main context, which GTK and WebKitGTK dispatch from.
#include <glib.h>

#include "shell/event_loop.hpp"

namespace shell {
namespace {

class GlibEventLoop final : public EventLoop {
 public:
  GlibEventLoop() : loop_(g_main_loop_new(nullptr, FALSE)) {}
  ~GlibEventLoop() override { g_main_loop_unref(loop_); }

  void run() override {
    if (!ended()) g_main_loop_run(loop_);
  }

 protected:
  void wake() override {
    // The source holds a reference, so the loop object outlives every queued wake-up. An idle
    // source, not g_main_context_invoke: that would run the queue right here on the calling
    // thread whenever the main thread is not inside the loop at that moment.
    auto* self = new std::shared_ptr<EventLoop>(shared_from_this());
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          static_cast<GlibEventLoop*>(static_cast<std::shared_ptr<EventLoop>*>(data)->get())
              ->drain();
          return G_SOURCE_REMOVE;
        },
        self, [](gpointer data) { delete static_cast<std::shared_ptr<EventLoop>*>(data); });
  }
  void stop() override { g_main_loop_quit(loop_); }

 private:
  GMainLoop* loop_;
};

}  // namespace

std::shared_ptr<EventLoop> EventLoop::create() { return std::make_shared<GlibEventLoop>(); }

}  // namespace shell
