// Reading the one AppleScript statement the Linux runner understands:
//   do shell script "..." [with administrator privileges] [with prompt "..."]
// Ranges count UTF-16 code units of the source, as the system's script engine reports them.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/script_engine.hpp"

namespace emulation {

// A compile error: the message AppleScript would show and the offending part of the source.
struct ScriptSyntaxError {
  std::string message;
  platform::ScriptRange range;
};

struct ShellStatement {
  std::string command;
  bool administrator = false;
  std::optional<std::string> prompt;
};

struct StringLiteral {
  std::string value;
  std::size_t end = 0;  // byte offset just past the closing quote
};

// Reads the string literal whose opening quote is at byte `offset` of `source`.
std::expected<StringLiteral, ScriptSyntaxError> read_string_literal(std::string_view source,
                                                                    std::size_t offset);

// Reads a whole source (valid UTF-8) holding exactly one `do shell script` statement.
std::expected<ShellStatement, ScriptSyntaxError> parse_shell_statement(std::string_view source);

}  // namespace emulation
