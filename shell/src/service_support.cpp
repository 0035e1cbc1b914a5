// The services' argument readers and where a window may go.
#include "service_support.hpp"

#include <cmath>

#include "shell/assets.hpp"

namespace shell {

std::string entry_url(const Context& context, const WindowConfig& config) {
  if (context.dev_url) return *context.dev_url;
  // The entry page is served at the root: a single-page router sees its own "/" route.
  if (config.url == "index.html") return std::string(kAppOrigin) + "/";
  return std::string(kAppOrigin) + "/" + config.url;
}

bool may_navigate_to(const Context& context, std::string_view uri) {
  const std::string app_root = std::string(kAppOrigin) + "/";
  if (uri.starts_with(app_root) || uri == kAppOrigin || uri == "about:blank") return true;
  if (context.dev_url) {
    const std::string& dev = *context.dev_url;
    if (uri == dev || (uri.starts_with(dev) && (dev.ends_with('/') || uri[dev.size()] == '/'))) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> text_arg(const Json& args, const char* key, std::string fallback,
                                    std::string& error) {
  auto v = args.find(key);
  if (v == args.end() || v->is_null()) return fallback;
  if (!v->is_string()) {
    error = std::string("Invalid argument ") + key + ": expected a string";
    return std::nullopt;
  }
  return v->get<std::string>();
}

std::optional<double> window_side_arg(const Json& args, const char* key) {
  // Sizes outside this range are a page fault, not a request any screen could honour.
  constexpr double kMaxWindowSide = 16384;
  auto v = args.find(key);
  if (v == args.end() || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  if (!std::isfinite(d) || d < 1 || d > kMaxWindowSide) return std::nullopt;
  return std::round(d);
}

std::optional<bool> flag_arg(const Json& args, const char* key, std::string& error) {
  auto v = args.find(key);
  if (v == args.end() || v->is_null()) return false;
  if (!v->is_boolean()) {
    error = std::string("Invalid argument ") + key + ": expected true or false";
    return std::nullopt;
  }
  return v->get<bool>();
}

}  // namespace shell
