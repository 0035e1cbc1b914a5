// The link-opener service on AppKit: hands a URL to the system's default application for it.
#include "host.h"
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
    NSURL* address = [NSURL URLWithString:ns_string(url)];
    if (!address) {
      call.reply.reject("Failed to open " + url + ": not a valid address");
      return true;
    }
    // Launch Services picks the handler; no shell sees the URL.
    if ([[NSWorkspace sharedWorkspace] openURL:address]) {
      call.reply.resolve(nullptr);
    } else {
      call.reply.reject("Failed to open " + url + ": no application handles it");
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Service> opener_service() { return std::make_unique<OpenerService>(); }

}  // namespace shell
