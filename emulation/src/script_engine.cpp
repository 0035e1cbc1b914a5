// Linux: the statement runner stands in for the system's script engine. It knows one statement,
// `do shell script`, which is all the installer asks of it.
#include "platform/script_engine.hpp"

#include "emulation/applescript_reader.hpp"
#include "emulation/shell_statement.hpp"
#include "platform/utf8.hpp"

namespace platform {

ScriptOutcome run_apple_script(std::string_view source) {
  // The system engine cannot take a source that is not text at all.
  if (!is_valid_utf8(source)) return ScriptOutcome{false, std::nullopt};

  auto statement = emulation::parse_shell_statement(source);
  if (!statement) {
    ScriptErrorInfo info;
    info.emplace_back("NSAppleScriptErrorMessage", statement.error().message);
    info.emplace_back("NSAppleScriptErrorBriefMessage", statement.error().message);
    info.emplace_back("NSAppleScriptErrorNumber", emulation::kCompileError);
    info.emplace_back("NSAppleScriptErrorRange", statement.error().range);
    return ScriptOutcome{true, std::move(info)};
  }
  return emulation::run_shell_statement(*statement, emulation::default_elevation());
}

}  // namespace platform
