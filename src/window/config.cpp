// The installer's fixed configuration as data.
#include "window/config.hpp"

#include <string>

#include "engine/product.hpp"

namespace harmoloom {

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
  window.width = 500;
  window.height = 400;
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
  // calls, the drag-region marker (start_dragging), alert/confirm (message, confirm) and the link
  // opener.
  context.permissions.push_back({
      .window = "main",
      .commands = {"app.version", "dialog.open", "dialog.message", "dialog.confirm", "window.close",
                   "window.set_resizable", "window.set_size", "window.start_dragging",
                   "opener.open_url"},
      .opener_url_patterns = {"mailto:*", "tel:*", "http://*", "https://*"},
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
