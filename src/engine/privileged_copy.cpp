#include "engine/privileged_copy.hpp"

#include <charconv>

#include "engine/own_executable.hpp"
#include "engine/root/root_command.hpp"
#include "engine/root/root_run.hpp"

namespace harmoloom {

namespace {

// The root side's exit status, as the prompt's runner reports it in its error information.
std::optional<int> reported_status(const std::string& text) {
  constexpr std::string_view kKey = "\"NSAppleScriptErrorNumber\": ";
  const auto at = text.rfind(kKey);
  if (at == std::string::npos) return std::nullopt;
  int status = 0;
  const char* begin = text.data() + at + kKey.size();
  const auto parsed = std::from_chars(begin, text.data() + text.size(), status);
  if (parsed.ec != std::errc()) return std::nullopt;
  return status;
}

}  // namespace

Result<> run_root_plan(const Elevate& elevate, const root::RootPlan& plan,
                       ElevationPurpose purpose) {
  RootCall call{plan, [plan]() -> Result<std::string> {
                  auto executable = own_executable_for_root();
                  if (!executable) return Failure(executable.error());
                  return root::build_root_command(*executable, plan);
                }};
  auto done = elevate(call, purpose);
  if (!done && done.error().kind == ErrorKind::failed) {
    if (const auto status = reported_status(done.error()))
      done.error().kind = root::kind_of_exit_status(*status);
    if (done.error().find(root::lock_busy_text()) != std::string::npos)
      done.error().kind = ErrorKind::busy;
  }
  // A cancelled prompt or refused rights say so; any other failure of an install is the copy's,
  // which leaves the old version in place.
  if (!done && purpose == ElevationPurpose::install && done.error().kind == ErrorKind::failed)
    done.error().kind = ErrorKind::copy_failed;
  return done;
}

}  // namespace harmoloom
