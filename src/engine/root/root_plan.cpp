/*
 * Turns a plan into command arguments and reads them back on the root side. The two directions
 * mirror each other: six fixed arguments in a set order, then a format and folder pair for each
 * bundle, so a change to one needs the same change in the other. The reader checks each value
 * before storing it and stops at the first that is out of form, so a caller gets a complete plan
 * or a bad_input error.
 */
#include "engine/root/root_plan.hpp"

#include <charconv>

#include "platform/utf8.hpp"

namespace harmoloom::root {

namespace {

// Action, scope, id, record path, record digest and lock wait, in that order.
constexpr std::size_t kFixedArguments = 6;

// The id becomes part of file names, so a slash or a dot must not get through.
bool is_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (const char c : id) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!plain) return false;
  }
  return true;
}

bool is_digest(std::string_view digest) {
  if (digest == kNoRecord) return true;
  if (digest.size() != 64) return false;
  for (const char c : digest) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Absolute, plain and UTF-8: what the installer writes into a plan.
bool is_plain_path(std::string_view path) {
  if (!path.starts_with('/') || !platform::is_valid_utf8(path)) return false;
  if (path == "/") return true;
  std::size_t at = 1;
  // The bound includes the end of the path so that a trailing slash is caught: in "/a/" the last
  // round starts at 3, finds an empty part and refuses it. "/a/b" passes, its parts being "a" and
  // "b".
  while (at <= path.size()) {
    const auto slash = std::min(path.find('/', at), path.size());
    const auto part = path.substr(at, slash - at);
    if (part.empty() || part == "." || part == "..") return false;
    at = slash + 1;
  }
  return true;
}

Failure out_of_form(const std::string& why) {
  return Failure(Error(ErrorKind::bad_input, "The installer's plan is out of form: " + why + "."));
}

}  // namespace

std::vector<std::string> plan_arguments(const RootPlan& plan) {
  std::vector<std::string> args = {plan.action == RootAction::install ? "install" : "uninstall",
                                   plan.scope == Scope::all_users ? "all-users" : "this-user",
                                   plan.id,
                                   plan.record,
                                   plan.record_digest,
                                   std::to_string(plan.lock_wait_seconds)};
  for (const auto& bundle : plan.bundles) {
    args.emplace_back(format_key(bundle.format));
    args.push_back(bundle.folder);
  }
  return args;
}

Result<RootPlan> read_plan_arguments(std::span<const std::string_view> args) {
  // Six arguments make a plan without bundles and eight a plan with one; seven leave a format
  // without its folder and are refused.
  if (args.size() < kFixedArguments || (args.size() - kFixedArguments) % 2 != 0)
    return out_of_form("it has " + std::to_string(args.size()) + " arguments");
  RootPlan plan;
  if (args[0] == "install") {
    plan.action = RootAction::install;
  } else if (args[0] == "uninstall") {
    plan.action = RootAction::uninstall;
  } else {
    return out_of_form("no action");
  }
  if (args[1] == "all-users") {
    plan.scope = Scope::all_users;
  } else if (args[1] == "this-user") {
    plan.scope = Scope::this_user;
  } else {
    return out_of_form("no scope");
  }
  if (!is_id(args[2])) return out_of_form("no run id");
  plan.id = args[2];
  // "/" is a plain path but names no file, and the run splits the record path into a folder and a
  // file name.
  if (!is_plain_path(args[3]) || args[3] == "/") return out_of_form("no record path");
  plan.record = args[3];
  if (!is_digest(args[4])) return out_of_form("no record digest");
  plan.record_digest = args[4];
  const auto wait = args[5];
  const auto parsed =
      std::from_chars(wait.data(), wait.data() + wait.size(), plan.lock_wait_seconds);
  // The end pointer must reach the end of the text, so "60s" is refused although 60 was read. A
  // number too large for an int sets the error code, and "-5" parses but fails the range of 0 to
  // 3600 seconds.
  if (parsed.ec != std::errc() || parsed.ptr != wait.data() + wait.size() ||
      plan.lock_wait_seconds < 0 || plan.lock_wait_seconds > 3600)
    return out_of_form("no wait");
  for (std::size_t i = kFixedArguments; i < args.size(); i += 2) {
    const auto format = format_from_key(args[i]);
    if (!format) return out_of_form("an unknown format");
    // One folder per format: a repeated format is refused even when its folder is the same.
    for (const auto& planned : plan.bundles) {
      if (planned.format == *format) return out_of_form("a format twice");
    }
    if (!is_plain_path(args[i + 1])) return out_of_form("a folder that is not absolute and plain");
    plan.bundles.push_back({*format, std::string(args[i + 1])});
  }
  return plan;
}

}  // namespace harmoloom::root
