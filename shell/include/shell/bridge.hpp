// The page-to-native call protocol and its delivery: the message the page script posts, the
// answer it unwraps, and the routing of a call to a service or to the command handler.
#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/context.hpp"

namespace shell {

struct BridgeRequest {
  std::string name;
  Json args = Json::object();
};

// Reads the JSON text the page script posts: {"name": string, "args": object}.
std::expected<BridgeRequest, std::string> parse_request(std::string_view text);

// The JSON text handed back to the page script: {"ok":true,"value":V} or {"ok":false,"error":T}.
// `payload` is the value's JSON text when ok, the failure text otherwise.
std::string encode_reply(bool ok, std::string_view payload);

// Routes calls: a name with a dot goes to that service after the window's permission check, any
// other name to the command handler. Every call is answered exactly once, whatever happens.
class Dispatcher {
 public:
  Dispatcher(std::span<const std::unique_ptr<Service>> services,
             std::vector<Permissions> permissions, CommandHandler handler, AppHandle app);

  void dispatch(Invoke call) const;
  const std::vector<Permissions>& permissions() const { return permissions_; }

 private:
  std::span<const std::unique_ptr<Service>> services_;
  std::vector<Permissions> permissions_;
  CommandHandler handler_;
  AppHandle app_;
};

}  // namespace shell
