// The subcommands without a window and how they report: short lines for people, or one JSON
// object per line and step for a management tool.
#include "cli/cli.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_arguments.hpp"
#include "elevation/runners.hpp"
#include "engine/bundle_version.hpp"
#include "engine/defaults.hpp"
#include "engine/elevation.hpp"
#include "engine/inspect.hpp"
#include "engine/install.hpp"
#include "engine/install_log.hpp"
#include "engine/install_record.hpp"
#include "engine/link_file.hpp"
#include "engine/payload.hpp"
#include "engine/plugin_check.hpp"
#include "engine/product.hpp"
#include "engine/records.hpp"
#include "engine/root/root_plan.hpp"
#include "engine/root/root_run.hpp"
#include "platform/session.hpp"

namespace harmoloom::cli {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kNeedsRights = "Administrator rights are needed: run this command with sudo.";

// Where a run's output goes and in which form. Results go to standard output, failures to
// standard error; progress only to a terminal, where a person is waiting.
class Output {
 public:
  explicit Output(bool as_json)
      : json_(as_json), progress_(!as_json && ::isatty(STDERR_FILENO) == 1) {}

  // One step: a JSON line, or a progress line for a person.
  void step(json object, std::string_view progress) {
    if (json_) return write_json(std::move(object));
    if (progress_ && !progress.empty()) write(stderr, std::string(progress) + "\n");
  }

  // The outcome for people; nothing in JSON mode, where the last step carries it.
  void line(std::string_view text) {
    if (!json_) write(stdout, std::string(text) + "\n");
  }

  // A failure or a difference: its text on standard error in both modes.
  void error(std::string_view text) { write(stderr, std::string(text) + "\n"); }

  // A warning: a step of its own in JSON, and its line on standard error in both modes.
  void warning(json object, std::string_view text) {
    if (json_) write_json(std::move(object));
    write(stderr, "Warning: " + std::string(text) + "\n");
  }

  // The exit status, made a failure when standard output could not take everything.
  int finish(int status) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      const int err = errno;
      error("Could not write the output: " + os_error_text(err != 0 ? err : EIO));
      return kExitFailure;
    }
    return status;
  }

 private:
  void write_json(json object) {
    // A path need not be valid UTF-8; JSON text must be.
    write(stdout, object.dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
    // A tool reading line by line sees each step when it happens.
    std::fflush(stdout);
  }

  static void write(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
  }

  bool json_;
  bool progress_;
};

std::string label_of(std::string_view format) {
  for (const auto& info : plugin_formats()) {
    if (info.key == format) return std::string(info.label);
  }
  return std::string(format);
}

// Lists follow the format table's order, whatever order the payload has.
std::size_t format_rank(std::string_view format) {
  const auto formats = plugin_formats();
  for (std::size_t i = 0; i < formats.size(); ++i) {
    if (formats[i].key == format) return i;
  }
  return formats.size();
}

template <class T, class Name>
void in_page_order(std::vector<T>& items, Name name) {
  std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) {
    return format_rank(name(a)) < format_rank(name(b));
  });
}

std::vector<BundleState> states_in_page_order(const InstallRecord& record) {
  auto states = verify_installed(record);
  in_page_order(states, [](const BundleState& s) -> std::string_view { return s.format; });
  return states;
}

// A label padded so the paths after it line up.
std::string column(std::string_view text, std::size_t width) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

// A folder as the user meant it: a relative one is taken from the working folder, since the
// plug-in reading the link file and the record have no working folder of their own.
std::string absolute_folder(const std::string& path) { return plain_folder(path); }

// The rights an install or removal runs with. The check comes before any step, so a refusal
// changes nothing on disk.
Result<Elevate> choose_elevation(const std::string& product, InstallScope scope) {
  // For this user alone: the user's own rights, whatever the session.
  if (scope == InstallScope::user) return run_for_this_user();
  if (::geteuid() == 0) return elevate_as_root();
  if (platform::has_graphical_session()) return elevate_on_this_thread(product);
  return Failure(Error(ErrorKind::no_rights, kNeedsRights));
}

// The elevated step, announced when it begins: by then the bundles are unpacked.
Elevate announced(Elevate inner, Output& out) {
  return [inner = std::move(inner), &out](const RootCall& call, ElevationPurpose purpose) {
    if (purpose == ElevationPurpose::install) {
      out.step({{"step", "copy"}}, "Copying the plug-ins into their folders...");
    } else {
      out.step({{"step", "remove"}}, "Removing the plug-ins...");
    }
    return inner(call, purpose);
  };
}

// The exit status a failure of this kind ends with: a management tool tells a cancelled prompt or
// a run that waited in vain for another from a failure without reading the text.
int exit_status_of(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::cancelled:
      return kExitCancelled;
    case ErrorKind::busy:
      return kExitBusy;
    case ErrorKind::bad_input:
      return kExitUsage;
    default:
      return kExitFailure;
  }
}

int failed(Output& out, std::string_view command, std::string_view heading, const Error& error) {
  out.step({{"step", "failed"},
            {"command", command},
            {"error", error.text()},
            {"errorKind", platform::error_kind_name(error.kind)}},
           "");
  out.error(std::string(heading) + error.text());
  return out.finish(exit_status_of(error.kind));
}

// The log's path where this run could write it (no logs folder, no log), for the output.
json written_log(const std::filesystem::path& log) {
  std::error_code ec;
  return !log.empty() && std::filesystem::is_regular_file(log, ec) ? json(log.string())
                                                                   : json(nullptr);
}

struct Product {
  InstallerInfo info;
  std::string version;
};

Result<Product> product() {
  const auto& info = product_info();
  if (!info) return Failure(info.error());
  return Product{std::move(*info), std::string(installer_version())};
}

Result<std::optional<InstallRecord>> current_record(const InstallerInfo& info, InstallScope scope) {
  auto path = install_record_path(info, scope);
  if (!path) return Failure(path.error());
  return read_install_record(*path);
}

json bundle_json(std::string_view format, const std::string& path) {
  return {{"format", format}, {"path", path}};
}

// The bundles of the payload where `options` puts them, in the payload's order.
std::vector<std::pair<PluginFormat, std::string>> payload_destinations(
    const InstallOptions& options) {
  std::vector<std::pair<PluginFormat, std::string>> out;
  const auto bundles = read_payload_bundles(embedded_payload());
  if (!bundles) return out;
  for (const auto& bundle : installable_bundles(*bundles)) {
    const auto& folder = options.destination(bundle.format);
    if (folder) out.emplace_back(bundle.format, (fs::path(*folder) / bundle.top).string());
  }
  in_page_order(out, [](const auto& item) { return format_info(item.first).key; });
  return out;
}

// "Logic Pro", "Logic Pro and REAPER", "Cubase, Logic Pro and REAPER".
std::string names_of(const std::vector<RunningHost>& hosts) {
  std::string names;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    if (i > 0) names += i + 1 == hosts.size() ? " and " : ", ";
    names += hosts[i].name;
  }
  return names;
}

// The newest of the installed versions newer than this installer's, if any.
std::optional<std::string> newer_installed(const InstallationReading& reading) {
  std::optional<std::string> newest;
  for (const auto& format : reading.formats) {
    if (format.comparison != VersionComparison::newer || !format.installed_version) continue;
    if (!newest || compare_versions(*format.installed_version, *newest) > 0) {
      newest = format.installed_version;
    }
  }
  return newest;
}

// What stops an install before anything is written, in this order: a disk too small (it could
// not succeed), a newer version installed (unless allowed), a host running (when asked to stop).
// Its heading for people (the failure's own text is what the window would show) and its text.
struct Refusal {
  std::string heading;
  Error text;
};
std::optional<Refusal> refusal(const Arguments& args, const InstallationReading& reading,
                               const std::string& product, const std::string& version) {
  if (auto shortage = space_shortage_text(product, reading.space); !shortage.empty()) {
    return Refusal{"Installation failed: ", Error(ErrorKind::no_space, shortage)};
  }
  if (!args.allow_downgrade) {
    if (const auto newer = newer_installed(reading)) {
      return Refusal{"", Error(ErrorKind::newer_installed,
                               "A newer version of " + product + " (" + *newer +
                                   ") is installed: this installer has " + version +
                                   ". Nothing was changed; to replace it, run install with "
                                   "--allow-downgrade.")};
    }
  }
  if (args.if_hosts_running == HostsPolicy::Fail && !reading.hosts_running.empty()) {
    const bool one = reading.hosts_running.size() == 1;
    return Refusal{"", Error(ErrorKind::hosts_running,
                             names_of(reading.hosts_running) + (one ? " is" : " are") +
                                 " running: quit " + (one ? "it" : "them") + " before installing " +
                                 product + ", or run install with --if-hosts-running=continue.")};
  }
  return std::nullopt;
}

int install(const Arguments& args, Output& out) {
  auto about = product();
  if (!about) return failed(out, "install", "Installation failed: ", about.error());
  auto elevate = choose_elevation(about->info.product, args.scope);
  if (!elevate) return failed(out, "install", "", elevate.error());

  InstallOptions options;
  options.scope = args.scope;
  options.libraryPath = args.library ? absolute_folder(*args.library) : default_library_folder();
  const InstallOptions defaults = default_install_options(args.scope);
  json formats = json::array();
  json destinations = json::object();
  std::string labels;
  for (const auto& info : payload_formats()) {
    // Without --formats, every format the scope takes.
    const bool wanted = args.formats.empty() ? defaults.destination(info.format).has_value()
                                             : std::find(args.formats.begin(), args.formats.end(),
                                                         info.format) != args.formats.end();
    if (!wanted) continue;
    const auto& given = args.path(info.format);
    const std::string folder =
        given ? absolute_folder(*given)
              : defaults.destination(info.format).value_or(std::string(info.system_folder));
    options.destination(info.format) = folder;
    formats.push_back(info.key);
    destinations[std::string(info.key)] = folder;
    labels += (labels.empty() ? "" : ", ") + std::string(info.label);
  }

  // The machine as it is now, read before anything is written.
  auto reading = inspect_installation(options);
  if (!reading) return failed(out, "install", "Installation failed: ", reading.error());
  if (auto refused = refusal(args, *reading, about->info.product, about->version)) {
    return failed(out, "install", refused->heading, refused->text);
  }

  out.step({{"step", "start"},
            {"command", "install"},
            {"product", about->info.product},
            {"version", about->version},
            {"formats", formats},
            {"destinations", destinations},
            {"library", options.libraryPath}},
           "Installing " + about->info.product + " " + about->version + " (" +
               (labels.empty() ? "no plug-in format: the sound library folder alone" : labels) +
               ")...");
  if (!reading->hosts_running.empty()) {
    const bool one = reading->hosts_running.size() == 1;
    const std::string text = names_of(reading->hosts_running) + (one ? " is" : " are") +
                             " running: " + (one ? "it keeps" : "they keep") + " the old " +
                             about->info.product + " until " + (one ? "it is" : "they are") +
                             " opened again.";
    out.warning({{"step", "warning"},
                 {"warning", "hostsRunning"},
                 {"hostsRunning", hosts_json(reading->hosts_running)},
                 {"message", text}},
                text);
  }
  if (::geteuid() == 0 && !link_owner_for_root()) {
    const std::string text =
        "No user to record the sound library folder for (not started with sudo, nobody at the "
        "console, no HOME): LinkOSX is not written.";
    out.warning({{"step", "warning"}, {"warning", "noLinkOwner"}, {"message", text}}, text);
  }
  out.step({{"step", "unpack"}}, "Unpacking...");
  const auto log = default_install_log_path();
  const auto installed = [&](const Elevate& e) { return install_plugins_impl(e, options); };
  if (auto done = run_logged("install", "the command line", options,
                             announced(std::move(*elevate), out), installed, log);
      !done) {
    return failed(out, "install", "Installation failed: ", done.error());
  }

  // What went where, as the record now says; the payload's names in the chosen folders should the
  // record be unreadable, since the install itself succeeded.
  std::vector<std::pair<std::string, std::string>> placed;
  if (auto record = current_record(about->info, options.scope); record && *record) {
    for (const auto& bundle : (*record)->bundles) placed.emplace_back(bundle.format, bundle.path);
  } else {
    for (const auto& [format, path] : payload_destinations(options)) {
      placed.emplace_back(std::string(format_info(format).key), path);
    }
  }
  in_page_order(placed, [](const auto& item) -> std::string_view { return item.first; });
  json bundles = json::array();
  for (const auto& [format, path] : placed) bundles.push_back(bundle_json(format, path));
  out.step({{"step", "done"},
            {"command", "install"},
            {"bundles", bundles},
            {"library", options.libraryPath},
            {"log", written_log(log)}},
           "");
  // Only for me with a payload of formats for all users alone chooses none: the library folder
  // is set up as asked, and nothing may read as a plug-in installed.
  if (formats.empty()) {
    out.line("No plug-in format was chosen: only the sound library folder was set up.");
  } else {
    out.line(about->info.product + " " + about->version + " is installed.");
    for (const auto& [format, path] : placed) out.line("  " + column(label_of(format), 6) + path);
  }
  out.line("Sound library folder: " + options.libraryPath);
  if (auto written = written_log(log); !written.is_null()) out.line("Log: " + log.string());
  return out.finish(kExitSuccess);
}

int uninstall(Output& out, InstallScope scope) {
  auto about = product();
  if (!about) return failed(out, "uninstall", "Uninstall failed: ", about.error());
  auto elevate = choose_elevation(about->info.product, scope);
  if (!elevate) return failed(out, "uninstall", "", elevate.error());

  // What is there to remove, told before it goes: the record's bundles, else those found in the
  // default folders.
  const InstallOptions options = default_install_options(scope);
  auto record_path = install_record_path(about->info, scope);
  if (!record_path) return failed(out, "uninstall", "Uninstall failed: ", record_path.error());
  auto record =
      read_trusted_install_record(*record_path, scope == InstallScope::user ? ::geteuid() : 0);
  // A record that cannot be trusted is passed over as the window passes it over: the bundles in
  // the default folders go, and the record with them.
  std::optional<std::string> damaged;
  if (!record && record.error().kind == ErrorKind::record_damaged) {
    damaged = record.error();
    record = std::optional<InstallRecord>();
  }
  if (!record) return failed(out, "uninstall", "Uninstall failed: ", record.error());
  std::vector<std::pair<std::string, std::string>> removed;
  if (*record) {
    for (const auto& bundle : (*record)->bundles) {
      if (fs::exists(fs::symlink_status(bundle.path)))
        removed.emplace_back(bundle.format, bundle.path);
    }
  } else {
    for (const auto& [format, path] : payload_destinations(options)) {
      if (fs::exists(fs::symlink_status(path))) {
        removed.emplace_back(std::string(format_info(format).key), path);
      }
    }
  }

  out.step({{"step", "start"}, {"command", "uninstall"}, {"product", about->info.product}},
           "Removing " + about->info.product + "...");
  if (damaged) {
    const std::string text =
        *damaged + ". The " + about->info.product + " bundles in the default folders are removed.";
    out.warning({{"step", "warning"}, {"warning", "recordDamaged"}, {"message", text}}, text);
  }
  const auto log = default_install_log_path();
  const auto removed_all = [&](const Elevate& e) { return uninstall_plugins_impl(e, options); };
  if (auto done = run_logged("uninstall", "the command line", options,
                             announced(std::move(*elevate), out), removed_all, log);
      !done) {
    return failed(out, "uninstall", "Uninstall failed: ", done.error());
  }
  in_page_order(removed, [](const auto& item) -> std::string_view { return item.first; });
  json list = json::array();
  for (const auto& [format, path] : removed) list.push_back(bundle_json(format, path));
  out.step(
      {{"step", "done"}, {"command", "uninstall"}, {"removed", list}, {"log", written_log(log)}},
      "");
  if (removed.empty() && !*record && !damaged) {
    out.line(about->info.product + " is not installed: nothing was removed.");
  } else {
    out.line(about->info.product + " was removed.");
    for (const auto& [format, path] : removed) out.line("  " + column(label_of(format), 6) + path);
    out.line("The sound library folder is kept.");
  }
  if (auto written = written_log(log); !written.is_null()) out.line("Log: " + log.string());
  return out.finish(kExitSuccess);
}

json states_json(const std::vector<BundleState>& states) {
  json list = json::array();
  for (const auto& state : states) {
    json item = bundle_json(state.format, state.path);
    item["state"] = std::string(bundle_state_name(state.state));
    if (state.state == BundleState::State::differs) item["firstDifference"] = state.firstDifference;
    list.push_back(std::move(item));
  }
  return list;
}

void state_lines(Output& out, const std::vector<BundleState>& states) {
  for (const auto& state : states) {
    std::string text = "  " + column(label_of(state.format), 6) +
                       column(std::string(bundle_state_name(state.state)), 9) + state.path;
    if (state.state == BundleState::State::differs && !state.firstDifference.empty()) {
      text += " (first difference: " + state.firstDifference + ")";
    }
    out.line(text);
  }
}

bool all_intact(const std::vector<BundleState>& states) {
  for (const auto& state : states) {
    if (state.state != BundleState::State::intact) return false;
  }
  return true;
}

int verify(Output& out, InstallScope scope) {
  out.step({{"step", "start"}, {"command", "verify"}}, "");
  const auto& info = product_info();
  if (!info) return failed(out, "verify", "Verification failed: ", info.error());
  auto record = current_record(*info, scope);
  if (!record) return failed(out, "verify", "Verification failed: ", record.error());
  if (!*record) {
    out.step({{"step", "done"}, {"command", "verify"}, {"record", false}, {"intact", false}}, "");
    out.error(info->product +
              " has no install record: it is not installed, or not by this installer.");
    return out.finish(kExitFailure);
  }
  const InstallRecord& r = **record;
  const auto states = states_in_page_order(r);
  const bool intact = all_intact(states);
  out.step({{"step", "done"},
            {"command", "verify"},
            {"record", true},
            {"intact", intact},
            {"product", r.product},
            {"version", r.version},
            {"installedAt", r.installedAt},
            {"bundles", states_json(states)}},
           "");
  out.line(r.product + " " + r.version + ", installed " + r.installedAt + ":");
  state_lines(out, states);
  if (!intact) {
    out.error(r.product + " differs from what was installed: run install again to repair it.");
    return out.finish(kExitFailure);
  }
  return out.finish(kExitSuccess);
}

// The folders status reads the versions in: where the record says each format went, else the
// format's system folder.
InstallOptions status_options(const std::optional<InstallRecord>& record, InstallScope scope) {
  InstallOptions options = default_install_options(scope);
  if (!record) return options;
  for (const auto& bundle : record->bundles) {
    if (const auto format = format_from_key(bundle.format)) {
      options.destination(*format) = fs::path(bundle.path).parent_path().string();
    }
  }
  return options;
}

std::string version_line(const FormatReading& format, const std::string& offered) {
  std::string text = "  " + column(format_info(format.format).label, 6);
  if (!format.installed) return text + "not installed";
  text += "installed " + format.installed_version.value_or("(version unknown)") +
          ", this installer " + offered;
  switch (format.comparison) {
    case VersionComparison::older:
      return text + ": install updates it";
    case VersionComparison::same:
      return text + ": the same version";
    case VersionComparison::newer:
      return text + ": newer than this installer's";
    case VersionComparison::not_installed:
    case VersionComparison::unknown:
      break;
  }
  return text;
}

// Versions only where something is installed; hosts and stray copies only when there are some.
void reading_lines(Output& out, const InstallationReading& reading) {
  const bool any_installed = std::any_of(reading.formats.begin(), reading.formats.end(),
                                         [](const FormatReading& f) { return f.installed; });
  if (any_installed) {
    out.line("Versions:");
    for (const auto& format : reading.formats) {
      out.line(version_line(format, format.payload_version.value_or("(version unknown)")));
    }
  }
  if (!reading.hosts_running.empty()) {
    std::string text = "Plug-in hosts running:";
    for (const auto& host : reading.hosts_running) {
      text += (text.ends_with(':') ? " " : ", ") + host.name + " (process " +
              std::to_string(host.pid) + ")";
    }
    out.line(text);
  }
  for (const auto& stray : reading.strays) {
    out.line("Another copy, which hosts may load instead: " + stray.path);
  }
}

int status(Output& out, InstallScope scope) {
  out.step({{"step", "start"}, {"command", "status"}}, "");
  const auto& info = product_info();
  if (!info) return failed(out, "status", "Status failed: ", info.error());
  auto record = current_record(*info, scope);
  if (!record) return failed(out, "status", "Status failed: ", record.error());
  const auto library = read_link_file(*info);
  json library_json = library && *library ? json(**library) : json(nullptr);
  const auto reading = inspect_installation(status_options(*record, scope));
  if (!reading) return failed(out, "status", "Status failed: ", reading.error());

  json result = {{"step", "done"}, {"command", "status"}, {"record", static_cast<bool>(*record)}};
  const json read = installation_json(*reading);
  for (const char* key : {"payloadVersion", "formats", "hostsRunning", "strays"}) {
    result[key] = read[key];
  }
  if (*record) {
    const InstallRecord& r = **record;
    const auto states = states_in_page_order(r);
    result["installed"] = true;
    result["intact"] = all_intact(states);
    result["product"] = r.product;
    result["version"] = r.version;
    result["installedAt"] = r.installedAt;
    result["bundles"] = states_json(states);
    result["library"] = library_json;
    out.step(std::move(result), "");
    out.line(r.product + " " + r.version + " is installed (" + r.installedAt + "):");
    state_lines(out, states);
  } else {
    // Without a record the default folders are all there is to look at; what lies there cannot
    // be checked against anything.
    json bundles = json::array();
    std::vector<std::pair<PluginFormat, std::string>> present;
    for (const auto& [format, path] : payload_destinations(default_install_options(scope))) {
      if (!fs::exists(fs::symlink_status(path))) continue;
      present.emplace_back(format, path);
      json item = bundle_json(format_info(format).key, path);
      item["state"] = "present";
      bundles.push_back(std::move(item));
    }
    result["installed"] = !present.empty();
    result["bundles"] = bundles;
    result["library"] = library_json;
    out.step(std::move(result), "");
    if (present.empty()) {
      out.line(info->product + " is not installed.");
    } else {
      out.line(info->product + " is installed, without an install record:");
      for (const auto& [format, path] : present) {
        out.line("  " + column(format_info(format).label, 6) + path);
      }
    }
  }
  reading_lines(out, *reading);
  out.line("Sound library folder: " +
           (library_json.is_string() ? library_json.get<std::string>() : "none recorded"));
  return out.finish(kExitSuccess);
}

}  // namespace

int run_without_window(std::span<const std::string_view> args) {
  // The root side's entry, which the root command runs in its verified copy: never listed.
  if (!args.empty() && args[0] == root::kRootSubcommand)
    return root::run_plan_command(args.subspan(1));
  auto read = read_arguments(args);
  if (!read) {
    const std::string text =
        program_name() + ": " + read.error() + "\n" + std::string(usage_line()) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    return kExitUsage;
  }
  Output out(read->json);
  switch (read->subcommand) {
    case Subcommand::Help: {
      const std::string usage = usage_text();
      std::fwrite(usage.data(), 1, usage.size(), stdout);
      return out.finish(kExitSuccess);
    }
    case Subcommand::Version:
      std::printf("%s %s\n", program_name().c_str(), std::string(installer_version()).c_str());
      return out.finish(kExitSuccess);
    case Subcommand::Install:
      return install(*read, out);
    case Subcommand::Uninstall:
      return uninstall(out, read->scope);
    case Subcommand::Verify:
      return verify(out, read->scope);
    case Subcommand::Status:
      break;
  }
  return status(out, read->scope);
}

}  // namespace harmoloom::cli
