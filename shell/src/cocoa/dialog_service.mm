// The native dialog service on AppKit: folder/file picker (NSOpenPanel), message and confirmation
// boxes (NSAlert). Each runs app-modal, above the floating main window, from a block queued on the
// main queue: the bridge call returns at once and is answered when the user has chosen.
#include <dispatch/dispatch.h>

#include <filesystem>
#include <optional>

#include "host.h"
#include "service_support.hpp"

namespace shell {

namespace {

NSAlertStyle alert_style(std::string_view kind) {
  if (kind == "warning") return NSAlertStyleWarning;
  if (kind == "error") return NSAlertStyleCritical;
  return NSAlertStyleInformational;
}

// The folder the picker opens in: the given one, or for a folder that does not exist yet its
// parent, the nearest place that does.
NSURL* start_folder(const std::string& path) {
  if (path.empty()) return nil;
  std::error_code ec;
  const std::filesystem::path start(path);
  if (std::filesystem::is_directory(start, ec)) return [NSURL fileURLWithPath:ns_string(path)];
  if (std::filesystem::is_directory(start.parent_path(), ec))
    return [NSURL fileURLWithPath:ns_string(start.parent_path().string())];
  return nil;
}

// Blocks copy what they capture; a move-only callable travels in a shared box.
template <class F>
std::shared_ptr<F> boxed(F f) {
  return std::make_shared<F>(std::move(f));
}

class DialogService final : public Service {
 public:
  std::string_view name() const override { return "dialog"; }
  void start(ServiceHost& host) override { host_ = &host; }

  bool handle(std::string_view command, Invoke& call, const AppHandle&) override {
    WindowEntry* entry = host_ ? host_->window(call.window) : nullptr;
    const std::string window_title = entry ? std_string(entry->window.title) : std::string();
    std::string error;
    if (command == "message" || command == "confirm") {
      const bool confirm = command == "confirm";
      auto message = text_arg(call.args, "message", "", error);
      auto title = text_arg(call.args, "title", window_title, error);
      auto kind = text_arg(call.args, "kind", "info", error);
      if (!message || !title || !kind) {
        call.reply.reject(error);
        return true;
      }
      show_message_box(*title, *message, *kind, confirm,
                       [reply = std::move(call.reply), confirm](bool ok) mutable {
                         if (confirm)
                           reply.resolve(ok);
                         else
                           reply.resolve(nullptr);
                       });
      return true;
    }
    if (command == "open") {
      open(call);
      return true;
    }
    return false;
  }

 private:
  static void open(Invoke& call) {
    std::string error;
    auto directory = flag_arg(call.args, "directory", error);
    auto multiple = flag_arg(call.args, "multiple", error);
    auto default_path = text_arg(call.args, "defaultPath", "", error);
    auto title = text_arg(call.args, "title", "", error);
    if (!directory || !multiple || !default_path || !title) {
      call.reply.reject(error);
      return;
    }
    auto reply = boxed(std::move(call.reply));
    const bool choose_folder = *directory;
    const bool choose_many = *multiple;
    NSURL* start = start_folder(*default_path);
    NSString* heading = title->empty() ? nil : ns_string(*title);
    dispatch_async(dispatch_get_main_queue(), ^{
      NSOpenPanel* panel = [NSOpenPanel openPanel];
      panel.canChooseDirectories = choose_folder;
      panel.canChooseFiles = !choose_folder;
      panel.allowsMultipleSelection = choose_many;
      panel.canCreateDirectories = YES;
      panel.resolvesAliases = YES;
      if (start) panel.directoryURL = start;
      if (heading) panel.message = heading;
      [NSApp activateIgnoringOtherApps:YES];
      Json answer = nullptr;
      if ([panel runModal] == NSModalResponseOK) {
        Json paths = Json::array();
        for (NSURL* url in panel.URLs) {
          if (url.fileURL) paths.push_back(std::string(url.fileSystemRepresentation));
        }
        if (choose_many)
          answer = std::move(paths);
        else if (!paths.empty())
          answer = paths.front();
      }
      reply->resolve(answer);
    });
  }

  ServiceHost* host_ = nullptr;
};

}  // namespace

void show_message_box(const std::string& title, const std::string& message, std::string_view kind,
                      bool confirm, UniqueFunction<void(bool)> done) {
  auto finish = boxed(std::move(done));
  // An alert has no window title: the title is its bold heading and the message its text.
  NSString* heading = ns_string(title.empty() ? message : title);
  NSString* text = title.empty() ? @"" : ns_string(message);
  const NSAlertStyle style = alert_style(kind);
  dispatch_async(dispatch_get_main_queue(), ^{
    NSAlert* alert = [[NSAlert alloc] init];
    alert.alertStyle = style;
    alert.messageText = heading;
    alert.informativeText = text;
    [alert addButtonWithTitle:@"OK"];
    if (confirm) [alert addButtonWithTitle:@"Cancel"];
    [NSApp activateIgnoringOtherApps:YES];
    const NSModalResponse response = [alert runModal];
    (*finish)(response == NSAlertFirstButtonReturn);
  });
}

std::unique_ptr<Service> dialog_service() { return std::make_unique<DialogService>(); }

}  // namespace shell
