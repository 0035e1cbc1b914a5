// GTK: the desktop's handler table picks the application for an address.
#include "default_application.hpp"

#include <gio/gio.h>

namespace shell {

std::expected<void, std::string> open_with_default_application(const std::string& url) {
  GError* error = nullptr;
  // Launched directly by the desktop's handler table: no shell sees the URL.
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
  std::string reason = error ? error->message : "no handler";
  g_clear_error(&error);
  return std::unexpected(std::move(reason));
}

}  // namespace shell
