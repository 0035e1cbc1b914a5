// The command surface: dispatch by exact name, argument reading, and how each command answers.
#include "window/commands.hpp"

#include <cstdlib>
#include <exception>
#include <filesystem>

#include "elevation/runners.hpp"
#include "engine/elevation.hpp"
#include "engine/inspect.hpp"
#include "engine/install.hpp"
#include "engine/install_log.hpp"
#include "engine/install_record.hpp"
#include "engine/link_file.hpp"
#include "engine/plugin_check.hpp"
#include "engine/product.hpp"
#include "engine/records.hpp"
#include "window/main_thread_script.hpp"
#include "window/product_answer.hpp"

namespace harmoloom {

namespace {

using nlohmann::json;

// Looks an argument up by key and reads it, producing the bridge's argument-error text.
template <class Reader>
auto read_arg(const shell::Invoke& call, std::string_view key, Reader reader)
    -> decltype(reader(json())) {
  auto fail = [&](const std::string& reason) {
    return Failure(Error(
        ErrorKind::bad_input,
        "invalid args `" + std::string(key) + "` for command `" + call.command + "`: " + reason));
  };
  const json* value = nullptr;
  if (call.args.is_object()) {
    auto it = call.args.find(key);
    if (it != call.args.end()) value = &*it;
  }
  if (!value) {
    return fail("command " + call.command + " missing required key " + std::string(key));
  }
  auto read = reader(*value);
  if (!read) return fail(read.error());
  return read;
}

template <class T>
void answer(shell::Reply& reply, const Result<T>& result) {
  if (!result) {
    reply.reject(result.error());
  } else if constexpr (std::is_void_v<T>) {
    reply.resolve(nullptr);
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    reply.resolve(*result ? json(**result) : json(nullptr));
  } else {
    reply.resolve(json(*result));
  }
}

// Runs a command body; a library exception becomes its failure text rather than escaping.
template <class Body>
void guarded(shell::Reply& reply, Body body) {
  try {
    body();
  } catch (const std::exception& e) {
    reply.reject(e.what());
  } catch (...) {
    reply.reject("Unexpected failure");
  }
}

void run_install(shell::Invoke& call, const shell::AppHandle& app) {
  guarded(call.reply, [&] {
    auto options = read_arg(call, "options", read_install_options);
    if (!options) return answer(call.reply, Result<>(Failure(options.error())));
    const auto& info = product_info();
    if (!info) return answer(call.reply, Result<>(Failure(info.error())));
    answer(call.reply,
           run_logged(
               "install", "the window", *options,
               runner_for(options->scope, elevate_on_main_thread(app, info->product)),
               [&](const Elevate& elevate) { return install_plugins_impl(elevate, *options); }));
  });
}

void run_uninstall(shell::Invoke& call, const shell::AppHandle& app) {
  guarded(call.reply, [&] {
    auto options = read_arg(call, "options", read_install_options);
    if (!options) return answer(call.reply, Result<>(Failure(options.error())));
    const auto& info = product_info();
    if (!info) return answer(call.reply, Result<>(Failure(info.error())));
    answer(call.reply,
           run_logged(
               "uninstall", "the window", *options,
               runner_for(options->scope, elevate_on_main_thread(app, info->product)),
               [&](const Elevate& elevate) { return uninstall_plugins_impl(elevate, *options); }));
  });
}

// The record of the scope the page names ("scope": "user"), or of the install for all users.
InstallScope verify_scope(const shell::Invoke& call) {
  const bool user = call.args.is_object() && call.args.value("scope", "") == "user";
  return user ? InstallScope::user : InstallScope::system;
}

// Nothing at the record's place, not even a link: there is nothing to verify. Anything else, a
// record or not, is the reader's to judge.
bool no_record(InstallScope scope) {
  const auto& info = product_info();
  if (!info) return false;
  const auto path = install_record_path(*info, scope);
  if (!path) return false;
  std::error_code error;
  return std::filesystem::symlink_status(*path, error).type() ==
         std::filesystem::file_type::not_found;
}

void run_verify(shell::Invoke& call) {
  guarded(call.reply, [&] {
    auto verification = verify_installation(verify_scope(call));
    if (!verification) return call.reply.reject(verification.error());
    call.reply.resolve(*verification ? verification_json(**verification) : json(nullptr));
  });
}

}  // namespace

bool handle_command(shell::Invoke& call, const shell::AppHandle& app) {
  const std::string& name = call.command;
  if (name == "install_plugins") {
    // The install blocks for minutes (password prompt, copying); the handler returns at once and
    // the task answers the call when it ends.
    app.spawn([call = std::move(call), app]() mutable { run_install(call, app); });
    return true;
  }
  // Both wait long: for the password prompt and the removal, or for reading every installed byte.
  if (name == "uninstall_plugins") {
    app.spawn([call = std::move(call), app]() mutable { run_uninstall(call, app); });
    return true;
  }
  if (name == "verify_installation") {
    // Without a record (a first install) the answer is known at once, and a task's answer would
    // reach the page only on the engine's next turn, which at start-up comes after the first
    // layout and paint: the menu would wait a frame or more for nothing.
    if (no_record(verify_scope(call))) {
      call.reply.resolve(nullptr);
      return true;
    }
    app.spawn([call = std::move(call)]() mutable { run_verify(call); });
    return true;
  }
  if (name == "get_installer_info") {
    guarded(call.reply, [&] {
      std::optional<std::string> home;
      if (const char* value = std::getenv("HOME"); value && *value) home = value;
      auto answer = product_answer(home);
      if (!answer) return call.reply.reject(answer.error());
      call.reply.resolve(std::move(*answer));
    });
    return true;
  }
  if (name == "get_default_library_path") {
    guarded(call.reply, [&] { answer(call.reply, get_default_library_path()); });
    return true;
  }
  if (name == "check_existing_plugins") {
    guarded(call.reply, [&] {
      auto options = read_arg(call, "options", read_install_options);
      if (!options) return call.reply.reject(options.error());
      answer(call.reply, check_existing_plugins(*options));
    });
    return true;
  }
  if (name == "inspect_installation") {
    // Quick (the payload is read once; then a few file system calls and the process list): the
    // page asks whenever a choice changes and again right before the password prompt.
    guarded(call.reply, [&] {
      auto options = read_arg(call, "options", read_install_options);
      if (!options) return call.reply.reject(options.error());
      auto reading = inspect_installation(*options);
      if (!reading) return call.reply.reject(reading.error());
      call.reply.resolve(installation_json(*reading));
    });
    return true;
  }
  if (name == "fix_aax_icon") {
    // Nothing to repair on this platform; the folder is only read as an argument.
    guarded(call.reply, [&] {
      auto folder = read_arg(call, "folderPath", read_string);
      if (!folder) return call.reply.reject(folder.error());
      call.reply.resolve(nullptr);
    });
    return true;
  }
  return false;
}

}  // namespace harmoloom
