// The elevated statement and its run on the calling thread.
#include "elevation/runners.hpp"

#include <utility>

#include "elevation/apple_script.hpp"

namespace harmoloom {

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

std::string build_elevated_script(std::string_view command, std::string_view prompt) {
  return "do shell script " + apple_script_string(command) +
         " with administrator privileges with prompt " + apple_script_string(prompt);
}

Elevate elevate_on_this_thread(std::string product) {
  return
      [product = std::move(product)](const RootCall& call, ElevationPurpose purpose) -> Result<> {
        auto command = call.command();
        if (!command) return Failure(command.error());
        return execute_apple_script(
            build_elevated_script(*command, elevation_prompt(product, purpose)));
      };
}

}  // namespace harmoloom
