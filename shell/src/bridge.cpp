// The call protocol between the page script and the native side, and the routing of calls.
#include "shell/bridge.hpp"

#include <exception>

#include "shell/permissions.hpp"

namespace shell {

std::expected<BridgeRequest, std::string> parse_request(std::string_view text) {
  Json message = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded() || !message.is_object())
    return std::unexpected(std::string("Malformed call: not a JSON object"));
  auto name = message.find("name");
  if (name == message.end() || !name->is_string() || name->get_ref<const std::string&>().empty())
    return std::unexpected(std::string("Malformed call: no command name"));
  BridgeRequest request{name->get<std::string>(), Json::object()};
  if (auto args = message.find("args"); args != message.end() && !args->is_null()) {
    if (!args->is_object())
      return std::unexpected("Arguments of " + request.name + " must be an object");
    request.args = std::move(*args);
  }
  return request;
}

std::string encode_reply(bool ok, std::string_view payload) {
  if (ok) return R"({"ok":true,"value":)" + std::string(payload) + "}";
  // Failure texts come from anywhere; replace what is not UTF-8 rather than lose the answer.
  return Json{{"ok", false}, {"error", std::string(payload)}}.dump(-1, ' ', false,
                                                                   Json::error_handler_t::replace);
}

Dispatcher::Dispatcher(std::span<const std::unique_ptr<Service>> services,
                       std::vector<Permissions> permissions, CommandHandler handler, AppHandle app)
    : services_(services),
      permissions_(std::move(permissions)),
      handler_(std::move(handler)),
      app_(std::move(app)) {}

void Dispatcher::dispatch(Invoke call) const {
  // `call` lives until this returns; a reply nobody took or answered is rejected by its own
  // destructor, so the page never waits forever.
  const std::string name = call.command;
  try {
    if (auto dot = name.find('.'); dot != std::string::npos) {
      if (!call_allowed(permissions_, call.window, name, call.args)) {
        call.reply.reject(refusal_text(name));
        return;
      }
      const std::string_view service_name = std::string_view(name).substr(0, dot);
      const std::string_view command = std::string_view(name).substr(dot + 1);
      for (const auto& service : services_) {
        if (service->name() != service_name) continue;
        if (!service->handle(command, call, app_) && !call.reply.answered())
          call.reply.reject("Command " + name + " not found");
        return;
      }
      call.reply.reject("Command " + name + " not found");
      return;
    }
    if (!handler_ || !handler_(call, app_)) {
      if (!call.reply.answered()) call.reply.reject("Command " + name + " not found");
    }
  } catch (const std::exception& e) {
    call.reply.reject("Command " + name + " failed: " + e.what());
  } catch (...) {
    call.reply.reject("Command " + name + " failed");
  }
}

}  // namespace shell
