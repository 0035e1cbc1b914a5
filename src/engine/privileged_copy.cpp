#include "engine/privileged_copy.hpp"

#include <charconv>

#include "engine/own_executable.hpp"
#include "engine/product.hpp"
#include "engine/root/root_command.hpp"
#include "engine/root/root_run.hpp"
#include "engine/space.hpp"
#include "platform/tools.hpp"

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

// The prompt's command copies the installer into root's temporary folder before root does
// anything: a disk without room for it is told now, as a full disk, before the password is asked
// (else the failed copy would read as a copy that is not the installer).
Result<> room_for_the_copy(const OwnExecutable& executable) {
  const SpaceDemand demand{platform::root_temp_volume(), root::root_copy_bytes(executable)};
  const auto volumes = space_per_volume({&demand, 1});
  const auto& info = product_info();
  std::string text = space_shortage_text(info ? info->product : "The installer", volumes);
  if (text.empty()) return {};
  return Failure(Error(ErrorKind::no_space, std::move(text)));
}

}  // namespace

Result<> run_root_plan(const Elevate& elevate, const root::RootPlan& plan,
                       ElevationPurpose purpose) {
  RootCall call{plan, [plan]() -> Result<std::string> {
                  auto executable = own_executable_for_root();
                  if (!executable) return Failure(executable.error());
                  if (auto room = room_for_the_copy(*executable); !room)
                    return Failure(room.error());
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
