// The link-opener service on GTK: hands a URL to the desktop's default application for it.
#include <gio/gio.h>

#include "host.hpp"
#include "page_scripts.hpp"

namespace shell {
namespace {

class OpenerService final : public Service {
 public:
  std::string_view name() const override { return "opener"; }
  std::string page_script() const override { return opener_script(); }

  // The URL has already been matched against the window's patterns by the permission check.
  bool handle(std::string_view command, Invoke& call, const AppHandle&) override {
    if (command != "open_url") return false;
    const auto& url = call.args.at("url").get_ref<const std::string&>();
    GError* error = nullptr;
    // Launched directly by the desktop's handler table: no shell sees the URL.
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      call.reply.resolve(nullptr);
    } else {
      call.reply.reject("Failed to open " + url + ": " + (error ? error->message : "no handler"));
      g_clear_error(&error);
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Service> opener_service() { return std::make_unique<OpenerService>(); }

}  // namespace shell
