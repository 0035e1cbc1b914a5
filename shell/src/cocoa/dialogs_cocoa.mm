// Native boxes (NSAlert) and the folder/file picker (NSOpenPanel) on AppKit. Each runs app-modal,
// above the floating main window, from a block on the main run loop's common modes: the bridge
// call returns at once and is answered when the user has chosen, and main-thread work posted
// meanwhile (answers from workers, wake-ups) still runs while the box is up.
#include <memory>

#include "backend_cocoa.h"

namespace shell {

namespace {

NSAlertStyle alert_style(std::string_view kind) {
  if (kind == "warning") return NSAlertStyleWarning;
  if (kind == "error") return NSAlertStyleCritical;
  return NSAlertStyleInformational;
}

// Blocks copy what they capture; a move-only callable travels in a shared box.
template <class F>
std::shared_ptr<F> boxed(F f) {
  return std::make_shared<F>(std::move(f));
}

}  // namespace

void CocoaBackend::message_box(std::optional<WindowId>, const std::string& title,
                               const std::string& message, std::string_view kind, bool confirm,
                               const BoxButtons& buttons, UniqueFunction<void(bool)> done) {
  auto finish = boxed(std::move(done));
  // An alert has no window title: the title is its bold heading and the message its text.
  NSString* heading = ns_string(title.empty() ? message : title);
  NSString* text = title.empty() ? @"" : ns_string(message);
  NSString* ok_label = ns_string(buttons.ok);
  NSString* cancel_label = ns_string(buttons.cancel);
  const bool cancel_is_default = buttons.cancel_is_default;
  const NSAlertStyle style = alert_style(kind);
  perform_on_main(^{
    NSAlert* alert = [[NSAlert alloc] init];
    alert.alertStyle = style;
    alert.messageText = heading;
    alert.informativeText = text;
    // The first button answers Return and the one titled "Cancel" Escape; where Cancel must be the
    // default, Return is moved to it and the verb keeps no key equivalent.
    NSButton* ok = [alert addButtonWithTitle:ok_label];
    if (confirm) {
      NSButton* cancel = [alert addButtonWithTitle:cancel_label];
      cancel.keyEquivalent = cancel_is_default ? @"\r" : @"\033";
      if (cancel_is_default) ok.keyEquivalent = @"";
    }
    activate_application();
    const NSModalResponse response = [alert runModal];
    (*finish)(response == NSAlertFirstButtonReturn);
  });
}

void CocoaBackend::pick(std::optional<WindowId>, const PickerOptions& options,
                        UniqueFunction<void(std::optional<std::vector<std::string>>)> done) {
  auto finish = boxed(std::move(done));
  const bool choose_folder = options.directory;
  const bool choose_many = options.multiple;
  NSURL* start =
      options.start_folder.empty() ? nil : [NSURL fileURLWithPath:ns_string(options.start_folder)];
  NSString* heading = options.title.empty() ? nil : ns_string(options.title);
  perform_on_main(^{
    NSOpenPanel* panel = [NSOpenPanel openPanel];
    panel.canChooseDirectories = choose_folder;
    panel.canChooseFiles = !choose_folder;
    panel.allowsMultipleSelection = choose_many;
    panel.canCreateDirectories = YES;
    panel.resolvesAliases = YES;
    if (start) panel.directoryURL = start;
    if (heading) panel.message = heading;
    activate_application();
    std::optional<std::vector<std::string>> paths;
    if ([panel runModal] == NSModalResponseOK) {
      paths.emplace();
      for (NSURL* url in panel.URLs) {
        if (url.fileURL) paths->push_back(std::string(url.fileSystemRepresentation));
      }
    }
    (*finish)(std::move(paths));
  });
}

}  // namespace shell
