// Linux: the statement runner stands in for the system's script engine. It knows one statement,
// `do shell script`, which is all the installer asks of it.
#include "platform/script_engine.hpp"

#include "platform/applescript_reader.hpp"
#include "shell_statement.hpp"
#include "utf8_text.hpp"

namespace platform {

ScriptOutcome run_apple_script(std::string_view source) {
  // The system engine cannot take a source that is not text at all.
  if (!utf8::is_valid(source)) return ScriptOutcome{false, std::nullopt};

  auto statement = parse_shell_statement(source);
  if (!statement) {
    ScriptErrorInfo info;
    info.emplace_back("NSAppleScriptErrorMessage", statement.error().message);
    info.emplace_back("NSAppleScriptErrorBriefMessage", statement.error().message);
    info.emplace_back("NSAppleScriptErrorNumber", kCompileError);
    info.emplace_back("NSAppleScriptErrorRange", statement.error().range);
    return ScriptOutcome{true, std::move(info)};
  }
  return run_shell_statement(*statement, default_elevation());
}

}  // namespace platform
