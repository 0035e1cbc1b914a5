// The permission check of every call a page makes.
#include "shell/permissions.hpp"

#include <algorithm>

namespace shell {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point: linear enough for short patterns, no recursion.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool call_allowed(std::span<const Permissions> permissions, std::string_view window,
                  std::string_view full_name, const nlohmann::json& args) {
  auto entry = std::find_if(permissions.begin(), permissions.end(),
                            [&](const Permissions& p) { return p.window == window; });
  if (entry == permissions.end()) return false;
  if (std::find(entry->commands.begin(), entry->commands.end(), full_name) == entry->commands.end())
    return false;
  if (full_name == "opener.open_url") {
    auto url = args.find("url");
    if (url == args.end() || !url->is_string()) return false;
    const auto& text = url->get_ref<const std::string&>();
    return std::any_of(entry->opener_url_patterns.begin(), entry->opener_url_patterns.end(),
                       [&](const std::string& pattern) { return glob_match(pattern, text); });
  }
  return true;
}

bool listed_for_some_window(std::span<const Permissions> permissions, std::string_view full_name) {
  return std::any_of(permissions.begin(), permissions.end(), [&](const Permissions& p) {
    return std::find(p.commands.begin(), p.commands.end(), full_name) != p.commands.end();
  });
}

std::string refusal_text(std::string_view full_name) {
  return "Command " + std::string(full_name) + " not allowed by ACL";
}

}  // namespace shell
