// The application's core, written once for every backend: the window registry, the services'
// view of it, the bridge's delivery and answers, the app-local scheme's responses, the own-page
// check, the page's alert/confirm policy and the start-up failure.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/backend.hpp"
#include "shell/bridge.hpp"
#include "shell/context.hpp"
#include "shell/event_loop.hpp"

namespace shell {

struct WindowState {
  WindowId id = 0;
  WindowConfig config;
  // Main thread only. Answers for a window that went are dropped.
  std::shared_ptr<bool> open = std::make_shared<bool>(true);
  int crashes = 0;
};

// What a service reaches of the running shell: its windows by label, and the backend.
class ServiceHost {
 public:
  ServiceHost(Backend& backend, std::shared_ptr<EventLoop> loop)
      : backend_(backend), loop_(std::move(loop)) {}

  Backend& backend() { return backend_; }
  // The open window labelled `label`; nullptr once it has been closed.
  const WindowState* window(std::string_view label) const;
  const WindowState* window(WindowId id) const;
  WindowState& add(WindowId id, WindowConfig config);
  bool has_windows() const;
  const std::vector<std::unique_ptr<WindowState>>& windows() const { return windows_; }

  // A reply sink that hands the encoded answer to `deliver` on the main thread, whichever thread
  // the answer comes from, as long as the window is open; after that the answer is dropped.
  Reply::Sink page_sink(const WindowState& window, UniqueFunction<void(std::string)> deliver) const;

 private:
  Backend& backend_;
  std::shared_ptr<EventLoop> loop_;
  std::vector<std::unique_ptr<WindowState>> windows_;
};

// The services every application has, and the two the installer registers.
std::unique_ptr<Service> app_service(Identity identity);
std::unique_ptr<Service> window_service();

// The response for a request of one of the built-in files.
SchemeResponse asset_response(const AssetTable& assets, std::string_view path);

// "scheme://host[:port]" of an absolute URL; empty when it has none.
std::string origin_of(std::string_view url);

struct App::Impl final : BackendEvents {
  Impl(std::unique_ptr<Backend> backend, Context context);
  ~Impl() override;

  std::unique_ptr<Backend> backend;
  std::shared_ptr<EventLoop> loop;
  Context context;
  std::vector<std::unique_ptr<Service>> services;
  std::unique_ptr<Dispatcher> dispatcher;
  ServiceHost host;
  WindowId next_id = 1;
  std::optional<std::string> setup_failure;

  std::unique_ptr<CallBridge> bridge;

  platform::Result<> create_window(const WindowConfig& config);
  // Whether a call from a document of `origin` speaks for the application.
  bool own_origin(std::string_view origin) const;

  void loop_ready() override;
  void scheme_request(WindowId window, SchemeRequest request, SchemeResponder respond) override;
  bool may_navigate(WindowId window, std::string_view url) override;
  void script_dialog(WindowId window, bool confirm, std::string message,
                     UniqueFunction<void(bool)> done) override;
  void web_process_ended(WindowId window) override;
  void window_closed(WindowId window) override;
  bool quit_requested() override;
};

}  // namespace shell
