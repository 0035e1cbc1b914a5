// The script engine's outcome as the installer reports it.
#include "elevation/apple_script.hpp"

#include <type_traits>
#include <utility>
#include <variant>

namespace harmoloom {

namespace {

// Runs an AppleScript and turns its outcome into the installer's own result, with a failure kind
// and one line of text. execute_apple_script passes an error dictionary to script_error, which
// takes the kind from script_error_kind and the wording from render_error_info. The rendering
// quotes and escapes strings, so line breaks or control characters in a message cannot split the
// line.
std::string quoted_text(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative, pass the < 0x20 test and index
    // kHex out of range.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string rendered_value(const platform::ScriptValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return quoted_text(v);
        } else if constexpr (std::is_same_v<T, long long>) {
          return std::to_string(v);
        } else {
          // The remaining alternative is a range, written like {3, 5}. A new alternative without
          // location and length would not compile here.
          return "{" + std::to_string(v.location) + ", " + std::to_string(v.length) + "}";
        }
      },
      value);
}

}  // namespace

// Keeps the order in which info is iterated; an empty dictionary gives "{}".
std::string render_error_info(const platform::ScriptErrorInfo& info) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : info) {
    if (!first) out += ", ";
    first = false;
    out += quoted_text(key) + ": " + rendered_value(value);
  }
  return out + "}";
}

ErrorKind script_error_kind(const platform::ScriptErrorInfo& info) {
  // userCanceledErr, and the authorization outcomes of the administrator prompt.
  constexpr long long kUserCanceled = -128;
  constexpr long long kAuthorizationDenied = -60005;
  constexpr long long kAuthorizationCanceled = -60006;
  constexpr long long kAuthorizationInteractionNotAllowed = -60007;
  for (const auto& [key, value] : info) {
    if (key != "NSAppleScriptErrorNumber") continue;
    const auto* number = std::get_if<long long>(&value);
    // A number stored as another type is not interpreted; the error then counts as a plain
    // failure, as it does when the key is absent.
    if (!number) break;
    switch (*number) {
      case kUserCanceled:
      case kAuthorizationCanceled:
        return ErrorKind::cancelled;
      case kAuthorizationDenied:
      case kAuthorizationInteractionNotAllowed:
        return ErrorKind::no_rights;
      default:
        return ErrorKind::failed;
    }
  }
  return ErrorKind::failed;
}

Error script_error(const platform::ScriptErrorInfo& info) {
  return Error(script_error_kind(info), "AppleScript execution error: " + render_error_info(info));
}

Result<> execute_apple_script(std::string_view source) {
  const platform::ScriptOutcome outcome = platform::run_apple_script(source);
  if (!outcome.initialized) return Failure("Could not initialize NSAppleScript");
  if (outcome.error) return Failure(script_error(*outcome.error));
  return {};
}

}  // namespace harmoloom
