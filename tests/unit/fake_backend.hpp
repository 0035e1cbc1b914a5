// A backend of toolkit primitives that records what the shell's core asks for and answers what a
// toolkit would answer later when its user says so: the seam whose real side (a window system)
// the unit tests and the bridge's fuzz target cannot run.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/backend.hpp"
#include "shell/event_loop.hpp"

namespace testing_support {

using shell::WindowId;

// A loop that runs queued tasks when asked; run() drains until the loop has ended or nothing is
// left to do, so a test never blocks.
class FakeLoop final : public shell::EventLoop {
 public:
  void run() override {
    if (on_start) std::exchange(on_start, nullptr)();
    pump();
  }
  void pump() { drain(); }

  shell::UniqueFunction<void()> on_start;

 protected:
  void wake() override {}
  void stop() override { stopped = true; }

 public:
  bool stopped = false;
};

// Records every primitive the core asks for; answers what a toolkit would answer later when the
// test says so.
class FakeBackend final : public shell::Backend {
 public:
  struct Window {
    shell::WindowConfig config;
    std::vector<std::string> scripts;
    std::vector<std::string> loads;
    bool shown = false;
    bool focused = false;
    bool resizable = false;
    bool closed = false;
    Size size;
  };
  struct Box {
    std::optional<WindowId> parent;
    std::string title, message, kind;
    bool confirm;
    shell::UniqueFunction<void(bool)> done;
    shell::BoxButtons buttons;
  };
  struct Pick {
    shell::PickerOptions options;
    shell::UniqueFunction<void(std::optional<std::vector<std::string>>)> done;
  };

  std::shared_ptr<shell::EventLoop> loop() override { return loop_; }
  platform::Result<> start(const shell::BackendSettings& s, shell::BackendEvents& e) override {
    settings = s;
    events = &e;
    loop_->on_start = [this] { events->loop_ready(); };
    return {};
  }
  platform::Result<> create_window(WindowId id, const shell::WindowConfig& config) override {
    if (refuse_windows) return platform::Failure("no room");
    windows[id].config = config;
    windows[id].size = {config.width, config.height};
    windows[id].resizable = config.resizable;
    return {};
  }
  void add_script(WindowId id, const std::string& source) override {
    windows.at(id).scripts.push_back(source);
  }
  platform::Result<> load(WindowId id, const std::string& url) override {
    windows.at(id).loads.push_back(url);
    return {};
  }
  void show(WindowId id, bool focus) override {
    windows.at(id).shown = true;
    windows.at(id).focused = focus;
  }
  void set_resizable(WindowId id, bool resizable) override { windows.at(id).resizable = resizable; }
  void set_size(WindowId id, Size size,
                shell::UniqueFunction<void(std::optional<Size>)> done) override {
    sizes.push_back({id, size, std::move(done)});
  }
  bool start_dragging(WindowId id) override {
    if (button_held) drags.push_back(id);
    return button_held;
  }
  // Like a toolkit: the window goes, and the core hears of it.
  void close(WindowId id) override {
    if (windows.at(id).closed) return;
    windows.at(id).closed = true;
    events->window_closed(id);
  }
  void message_box(std::optional<WindowId> parent, const std::string& title,
                   const std::string& message, std::string_view kind, bool confirm,
                   const shell::BoxButtons& buttons,
                   shell::UniqueFunction<void(bool)> done) override {
    boxes.push_back({parent, title, message, std::string(kind), confirm, std::move(done), buttons});
  }
  void pick(std::optional<WindowId>, const shell::PickerOptions& options,
            shell::UniqueFunction<void(std::optional<std::vector<std::string>>)> done) override {
    picks.push_back({options, std::move(done)});
  }
  platform::Result<> open_url(const std::string& url) override {
    if (!open_fails.empty()) return platform::Failure(open_fails);
    opened.push_back(url);
    return {};
  }

  struct SizeChange {
    WindowId id;
    Size size;
    shell::UniqueFunction<void(std::optional<Size>)> done;
  };

  std::shared_ptr<FakeLoop> loop_ = std::make_shared<FakeLoop>();
  shell::BackendSettings settings;
  shell::BackendEvents* events = nullptr;
  std::map<WindowId, Window> windows;
  std::vector<Box> boxes;
  std::vector<Pick> picks;
  std::vector<SizeChange> sizes;
  std::vector<WindowId> drags;
  std::vector<std::string> opened;
  std::string open_fails;
  bool button_held = false;
  bool refuse_windows = false;
};

}  // namespace testing_support
