// The installer's fixed configuration as data.
#include "window/config.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/formats.hpp"
#include "engine/product.hpp"

namespace harmoloom {

namespace {

// A path as a file address, escaped as the page's encodeURI escapes it. "*" is escaped too: in a
// permission pattern it would stand for anything.
std::string file_url(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                       (byte >= '0' && byte <= '9') ||
                       std::string_view(";,/?:@&=+$-_.!~'()#").find(c) != std::string_view::npos;
    if (plain) {
      url += c;
    } else {
      url += '%';
      url += kHex[byte >> 4];
      url += kHex[byte & 0xF];
    }
  }
  return url;
}

// The plug-in folders where a stray copy of ours can lie, which the page may show in the file
// manager: for each format hosts also look for in the user's folder, that folder and the system's.
std::vector<std::string> plugin_folder_urls() {
  std::vector<std::string> urls;
  const char* home = std::getenv("HOME");
  for (const auto& info : plugin_formats()) {
    if (info.user_folder.empty()) continue;
    std::vector<std::string> folders{std::string(info.system_folder)};
    if (home && *home) {
      folders.push_back((std::filesystem::path(home) / info.user_folder).lexically_normal());
    }
    for (const auto& folder : folders) {
      urls.push_back(file_url(folder));
      urls.push_back(file_url(folder) + "/");
    }
  }
  return urls;
}

}  // namespace

shell::Context build_context() {
  shell::Context context;
  // The product information was checked when the build read it; an unreadable one still gives a
  // window, whose page then reports what fails.
  const auto& info = product_info();
  const std::string product = info ? info->product : std::string();
  context.identity = {
      .product_name = product + " Installer MacOS " + std::string(installer_version()),
      .version = std::string(installer_version()),
      .identifier = info ? info->bundleIdentifier : std::string(),
  };

  shell::WindowConfig window;
  window.label = "main";
  window.url = "index.html";
  window.title = product + " Installer";
  // The page's own file gives the size it opens at (ui/src/lib/window.json).
  window.width = HARMOLOOM_WINDOW_WIDTH;
  window.height = HARMOLOOM_WINDOW_HEIGHT;
  window.center = false;
  window.resizable = false;
  window.decorated = false;
  window.transparent = true;
  window.shadow = false;
  window.always_on_top = true;
  window.visible = true;
  window.focused = true;
  window.file_drop = true;
  context.windows.push_back(std::move(window));

  context.assets = ui_assets();

  // Exactly what the page and the shell's own page scripts call: the page's window and dialog
  // calls, the drag-region marker (start_dragging), alert/confirm (message, confirm), the link
  // opener, and the installer's pre-flight reading. The opener takes web and mail links, and file
  // addresses of the plug-in folders alone (to show a stray copy), never any other file.
  std::vector<std::string> opener_urls = {"mailto:*", "tel:*", "http://*", "https://*"};
  for (auto& url : plugin_folder_urls()) opener_urls.push_back(std::move(url));
  context.permissions.push_back({
      .window = "main",
      .commands = {"app.version", "dialog.open", "dialog.message", "dialog.confirm", "window.close",
                   "window.set_resizable", "window.set_size", "window.start_dragging",
                   "opener.open_url", "get_installer_info", "get_default_library_path",
                   "check_existing_plugins", "install_plugins", "uninstall_plugins",
                   "verify_installation", "inspect_installation", "fix_aax_icon"},
      .opener_url_patterns = std::move(opener_urls),
  });

  context.user_agent = kMacUserAgent;
#ifdef HARMOLOOM_DEV_SERVER
  context.dev_url = "http://localhost:1420";
#endif
#ifdef HARMOLOOM_TEST_BUILD
  // Allowed only; the shell also wants --automation on the command line before it lets a
  // WebDriver session in.
  context.automation = true;
#endif
  return context;
}

}  // namespace harmoloom
