// The shell's services, written once over the backend: the application ("app"), its windows
// ("window"), the native dialogs ("dialog") and the link opener ("opener").
#include <filesystem>
#include <optional>

#include "core.hpp"
#include "page_scripts.hpp"
#include "service_support.hpp"

namespace shell {

namespace {

class AppService final : public Service {
 public:
  explicit AppService(Identity identity) : identity_(std::move(identity)) {}
  std::string_view name() const override { return "app"; }
  bool handle(std::string_view command, Invoke& call, const AppHandle&) override {
    if (command != "version") return false;
    call.reply.resolve(identity_.version);
    return true;
  }

 private:
  Identity identity_;
};

// A service that acts on the window its call came from.
class HostedService : public Service {
 public:
  void start(ServiceHost& host) override { host_ = &host; }

 protected:
  const WindowState* window_of(const Invoke& call) const {
    return host_ ? host_->window(call.window) : nullptr;
  }
  ServiceHost* host_ = nullptr;
};

class WindowService final : public HostedService {
 public:
  std::string_view name() const override { return "window"; }
  std::string page_script() const override { return drag_region_script(); }

  bool handle(std::string_view command, Invoke& call, const AppHandle&) override {
    if (command != "close" && command != "set_resizable" && command != "set_size" &&
        command != "start_dragging")
      return false;
    const WindowState* window = window_of(call);
    if (!window) {
      call.reply.reject("The window " + call.window + " is closed");
      return true;
    }
    Backend& backend = host_->backend();
    if (command == "close") {
      // Answered first: closing the last window ends the loop, and with it the answers.
      call.reply.resolve(nullptr);
      backend.close(window->id);
    } else if (command == "set_resizable") {
      auto value = call.args.find("resizable");
      if (value == call.args.end() || !value->is_boolean())
        return call.reply.reject("Invalid argument resizable: expected true or false"), true;
      backend.set_resizable(window->id, value->get<bool>());
      call.reply.resolve(nullptr);
    } else if (command == "set_size") {
      set_size(backend, *window, call);
    } else if (!backend.start_dragging(window->id)) {
      call.reply.reject("No mouse button is held to start dragging from");
    } else {
      call.reply.resolve(nullptr);
    }
    return true;
  }

 private:
  static void set_size(Backend& backend, const WindowState& window, Invoke& call) {
    const auto width = window_side_arg(call.args, "width");
    const auto height = window_side_arg(call.args, "height");
    if (!width || !height) {
      call.reply.reject("Invalid size: width and height must be numbers from 1 to 16384");
      return;
    }
    const Backend::Size wanted{static_cast<int>(*width), static_cast<int>(*height)};
    backend.set_size(
        window.id, wanted,
        [reply = std::move(call.reply), wanted](std::optional<Backend::Size> now) mutable {
          if (!now) return reply.reject("The window was closed");
          if (now->width == wanted.width && now->height == wanted.height)
            return reply.resolve(nullptr);
          reply.reject("The window did not take the size " + std::to_string(wanted.width) + "x" +
                       std::to_string(wanted.height) + " (it is " + std::to_string(now->width) +
                       "x" + std::to_string(now->height) + ")");
        });
  }
};

// The folder the picker opens in: the given one, or for a folder that does not exist yet its
// parent, the nearest place that does.
std::string start_folder(const std::string& path) {
  if (path.empty()) return {};
  std::error_code ec;
  const std::filesystem::path start(path);
  if (std::filesystem::is_directory(start, ec)) return path;
  if (std::filesystem::is_directory(start.parent_path(), ec)) return start.parent_path().string();
  return {};
}

class DialogService final : public HostedService {
 public:
  std::string_view name() const override { return "dialog"; }

  bool handle(std::string_view command, Invoke& call, const AppHandle&) override {
    const WindowState* window = window_of(call);
    const std::optional<WindowId> parent =
        window ? std::optional<WindowId>(window->id) : std::nullopt;
    std::string error;
    if (command == "message" || command == "confirm") {
      const bool confirm = command == "confirm";
      auto message = text_arg(call.args, "message", "", error);
      auto title = text_arg(call.args, "title", window ? window->config.title : "", error);
      auto kind = text_arg(call.args, "kind", "info", error);
      auto ok_label = text_arg(call.args, "okLabel", "OK", error);
      auto cancel_label = text_arg(call.args, "cancelLabel", "Cancel", error);
      auto default_button = text_arg(call.args, "defaultButton", "ok", error);
      if (!message || !title || !kind || !ok_label || !cancel_label || !default_button)
        return call.reply.reject(error), true;
      if (ok_label->empty() || cancel_label->empty())
        return call.reply.reject("Invalid button label: it must not be empty"), true;
      if (*default_button != "ok" && *default_button != "cancel")
        return call.reply.reject("Invalid defaultButton: it must be \"ok\" or \"cancel\""), true;
      const BoxButtons buttons{*ok_label, *cancel_label, confirm && *default_button == "cancel"};
      host_->backend().message_box(parent, *title, *message, *kind, confirm, buttons,
                                   [reply = std::move(call.reply), confirm](bool ok) mutable {
                                     if (confirm)
                                       reply.resolve(ok);
                                     else
                                       reply.resolve(nullptr);
                                   });
      return true;
    }
    if (command != "open") return false;
    auto directory = flag_arg(call.args, "directory", error);
    auto multiple = flag_arg(call.args, "multiple", error);
    auto default_path = text_arg(call.args, "defaultPath", "", error);
    auto title = text_arg(call.args, "title", "", error);
    if (!directory || !multiple || !default_path || !title) return call.reply.reject(error), true;
    const PickerOptions options{*directory, *multiple, start_folder(*default_path), *title};
    host_->backend().pick(parent, options,
                          [reply = std::move(call.reply), many = *multiple](
                              std::optional<std::vector<std::string>> paths) mutable {
                            Json answer = nullptr;
                            if (paths && many)
                              answer = *paths;
                            else if (paths && !paths->empty())
                              answer = paths->front();
                            reply.resolve(answer);
                          });
    return true;
  }
};

class OpenerService final : public HostedService {
 public:
  std::string_view name() const override { return "opener"; }
  std::string page_script() const override { return opener_script(); }

  // The URL has already been matched against the window's patterns by the permission check.
  bool handle(std::string_view command, Invoke& call, const AppHandle&) override {
    if (command != "open_url") return false;
    const auto& url = call.args.at("url").get_ref<const std::string&>();
    if (auto opened = host_->backend().open_url(url)) {
      call.reply.resolve(nullptr);
    } else {
      call.reply.reject("Failed to open " + url + ": " + opened.error());
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Service> app_service(Identity identity) {
  return std::make_unique<AppService>(std::move(identity));
}
std::unique_ptr<Service> window_service() { return std::make_unique<WindowService>(); }
std::unique_ptr<Service> dialog_service() { return std::make_unique<DialogService>(); }
std::unique_ptr<Service> opener_service() { return std::make_unique<OpenerService>(); }

}  // namespace shell
