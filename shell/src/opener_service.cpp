// The link-opener service: hands a URL to the system's default application for it.
#include "default_application.hpp"
#include "page_scripts.hpp"
#include "shell/app.hpp"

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
    if (auto opened = open_with_default_application(url)) {
      call.reply.resolve(nullptr);
    } else {
      call.reply.reject("Failed to open " + url + ": " + opened.error());
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Service> opener_service() { return std::make_unique<OpenerService>(); }

}  // namespace shell
