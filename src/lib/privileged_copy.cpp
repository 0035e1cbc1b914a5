#include "privileged_copy.hpp"

#include <filesystem>
#include <vector>

#include "apple_script.hpp"
#include "platform/tools.hpp"
#include "unicode.hpp"

namespace harmoloom {

namespace {

// Every bundle format keeps its executable under this name.
const std::filesystem::path kBundleExecutable =
    std::filesystem::path("Contents") / "MacOS" / "Harmoloom";

// The folder that holds `destination`, if any: the path less its last component.
std::optional<std::string> parent_folder(const std::filesystem::path& destination) {
  std::string text = destination.native();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  const auto slash = text.rfind('/');
  if (text == "/" || slash == std::string::npos) return std::nullopt;
  if (slash == 0) return std::string("/");
  return text.substr(0, slash);
}

}  // namespace

// Plain paths (/usr/bin/ditto) stay as they are, so the command reads as a person would write it.
std::string shell_word(std::string_view path) {
  for (const char c : path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '.' || c == '_' || c == '-';
    if (!plain) return shell_quote(path);
  }
  return path.empty() ? shell_quote(path) : std::string(path);
}

std::string shell_quote(std::string_view bytes) {
  const std::string text = to_utf8_lossy(bytes);
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\"'\"'";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string apple_script_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

std::string build_copy_command(std::span<const BundlePair> pairs) {
  const std::string ditto = shell_word(platform::ditto_path());
  const std::string xattr = shell_word(platform::xattr_path());
  std::vector<std::string> parts;
  for (const auto& pair : pairs) {
    const std::string dest = shell_quote(pair.destination.native());
    const std::string exe = shell_quote((pair.destination / kBundleExecutable).native());
    std::string part;
    if (auto parent = parent_folder(pair.destination))
      part = "mkdir -p " + shell_quote(*parent) + " && ";
    // Each bundle stands or falls on its own: the braces keep the executable test inside the
    // bundle's chain, so a failed copy is never masked by an older copy that stays in place.
    part += "rm -rf " + dest + " && " + ditto + " --rsrc --extattr " +
            shell_quote(pair.source.native()) + " " + dest + " && { " + xattr +
            " -dr com.apple.quarantine " + dest + " 2>/dev/null; test -s " + exe + "; }";
    parts.push_back(std::move(part));
  }
  std::string command;
  for (const auto& part : parts) {
    if (!command.empty()) command += " && ";
    command += part;
  }
  return command;
}

std::string build_copy_script(std::string_view command, std::string_view product) {
  const std::string prompt = std::string(product) + " needs permission to install audio plugins.";
  return "do shell script " + apple_script_string(command) +
         " with administrator privileges with prompt " + apple_script_string(prompt);
}

Result<> copy_with_administrator_rights(const shell::AppHandle& app,
                                        std::span<const BundlePair> pairs,
                                        std::string_view product) {
  if (pairs.empty()) return {};
  return run_apple_script_on_main_thread(app,
                                         build_copy_script(build_copy_command(pairs), product));
}

}  // namespace harmoloom
