// Reading the installer's command line. Strict on purpose: a management tool's typo must stop the
// run with a clear line, never install something other than what was asked.
#include "cli/cli_arguments.hpp"

#include <algorithm>
#include <array>

#include "engine/defaults.hpp"
#include "engine/product.hpp"

namespace harmoloom::cli {

namespace {

// Turns the words after the program's name into an Arguments value or a one-line failure, and
// builds the help text. read_arguments settles help and version first, matches the first word
// against a fixed table of subcommands, then checks the remaining words against an option table
// built from the known plug-in formats. The --formats text is held back until that walk ends, so
// it can be compared with the folder options whatever their order. opens_window has to be asked
// beforehand, because read_arguments refuses both an empty list and the launch words that
// opens_window accepts.
struct SubcommandName {
  std::string_view name;
  Subcommand subcommand;
};

constexpr SubcommandName kSubcommands[] = {
    {"install", Subcommand::Install},
    {"uninstall", Subcommand::Uninstall},
    {"verify", Subcommand::Verify},
    {"status", Subcommand::Status},
};

enum class Option { Formats, Library, Path, AllowDowngrade, IfHostsRunning, Scope, Json };

// One row of the option table. read_arguments takes its rules from takes_value and install_only,
// so a new option needs a row here and a branch there that stores its result.
struct OptionSpec {
  Option option;
  std::string name;
  bool takes_value;
  bool install_only;
  PluginFormat format = PluginFormat::Vst3;  // for Path: whose folder
};

// "--formats", "--library", a "--{key}-path" for each format, "--allow-downgrade",
// "--if-hosts-running", "--json".
const std::vector<OptionSpec>& options() {
  static const std::vector<OptionSpec> specs = [] {
    std::vector<OptionSpec> list{{Option::Formats, "--formats", true, true},
                                 {Option::Library, "--library", true, true}};
    for (const auto& info : payload_formats()) {
      list.push_back(
          {Option::Path, "--" + std::string(info.key) + "-path", true, true, info.format});
    }
    list.push_back({Option::AllowDowngrade, "--allow-downgrade", false, true});
    list.push_back({Option::IfHostsRunning, "--if-hosts-running", true, true});
    list.push_back({Option::Scope, "--scope", true, false});
    list.push_back({Option::Json, "--json", false, false});
    return list;
  }();
  return specs;
}

std::string in_quotes(std::string_view text) { return "'" + std::string(text) + "'"; }

// Changes ASCII letters only, so the result does not depend on the locale: "VST3" becomes "vst3".
// Other bytes, such as those of UTF-8 text, pass through unchanged.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string format_names() {
  std::string names;
  for (const auto& info : payload_formats()) {
    if (!names.empty()) names += ", ";
    names += info.key;
  }
  return names;
}

// "vst3,au": each name once in the result, in the page's order.
Result<std::vector<PluginFormat>> read_formats(std::string_view list) {
  if (list.empty()) return Failure(std::string("option --formats needs at least one format"));
  std::vector<bool> chosen(payload_formats().size(), false);
  std::size_t at = 0;
  while (at <= list.size()) {
    const std::size_t comma = std::min(list.find(',', at), list.size());
    const std::string name = lower(list.substr(at, comma - at));
    at = comma + 1;
    if (name.empty()) return Failure("an empty format name in --formats " + in_quotes(list));
    const auto formats = payload_formats();
    const auto it = std::find_if(formats.begin(), formats.end(),
                                 [&](const FormatInfo& info) { return info.key == name; });
    if (it == formats.end()) {
      return Failure("unknown format " + in_quotes(name) + " in --formats (the formats are " +
                     format_names() + ")");
    }
    chosen[static_cast<std::size_t>(it - formats.begin())] = true;
  }
  std::vector<PluginFormat> result;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    if (chosen[i]) result.push_back(payload_formats()[i].format);
  }
  return result;
}

}  // namespace

// all_of is true for an empty range, which is how a start without arguments opens the window. One
// other word is enough to make it false, so "--automation install" counts as a command line.
bool opens_window(std::span<const std::string_view> args) {
  return std::all_of(args.begin(), args.end(), [](std::string_view arg) {
    return arg == "--automation" || arg == "--self-test" || arg.starts_with("-psn_");
  });
}

Result<Arguments> read_arguments(std::span<const std::string_view> args) {
  Arguments result;
  // Help wins wherever it stands: whoever asks for it is unsure of the rest.
  if (std::any_of(args.begin(), args.end(),
                  [](std::string_view a) { return a == "--help" || a == "-h"; })) {
    result.subcommand = Subcommand::Help;
    return result;
  }
  if (args.empty()) return Failure(std::string("a subcommand is needed"));
  if (args[0] == "--version") {
    if (args.size() > 1) return Failure("--version takes no further arguments");
    result.subcommand = Subcommand::Version;
    return result;
  }
  const auto named = std::find_if(std::begin(kSubcommands), std::end(kSubcommands),
                                  [&](const SubcommandName& s) { return s.name == args[0]; });
  if (named == std::end(kSubcommands)) {
    if (args[0].starts_with("-")) {
      return Failure("a subcommand (install, uninstall, verify or status) comes before " +
                     std::string(args[0]));
    }
    return Failure("unknown subcommand " + in_quotes(args[0]));
  }
  result.subcommand = named->subcommand;
  const std::string_view subcommand = named->name;

  const auto& kOptions = options();
  std::vector<char> seen(kOptions.size(), 0);
  std::optional<std::string> formats_text;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (!arg.starts_with("--")) return Failure("unexpected argument " + in_quotes(arg));
    const std::size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    const auto spec = std::find_if(kOptions.begin(), kOptions.end(),
                                   [&](const OptionSpec& o) { return o.name == name; });
    if (spec == kOptions.end()) {
      return Failure("unknown option " + std::string(name) + " for " + std::string(subcommand));
    }
    if (spec->install_only && result.subcommand != Subcommand::Install) {
      return Failure("option " + std::string(name) + " does not apply to " +
                     std::string(subcommand));
    }
    auto& was_seen = seen[static_cast<std::size_t>(spec - kOptions.begin())];
    if (was_seen) return Failure("option " + std::string(name) + " was given twice");
    was_seen = true;

    if (!spec->takes_value) {
      if (equals != std::string_view::npos) {
        return Failure("option " + std::string(name) + " takes no value");
      }
      (spec->option == Option::Json ? result.json : result.allow_downgrade) = true;
      continue;
    }
    std::string_view value;
    if (equals != std::string_view::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size() && !args[i + 1].starts_with("--")) {
      value = args[++i];
    } else {
      return Failure("option " + std::string(name) + " needs a value");
    }
    if (spec->option == Option::Formats) {
      formats_text = std::string(value);
      continue;
    }
    if (spec->option == Option::Scope) {
      if (value == "user") {
        result.scope = InstallScope::user;
      } else if (value == "system") {
        result.scope = InstallScope::system;
      } else {
        return Failure("unknown value " + in_quotes(value) + " for --scope (system or user)");
      }
      continue;
    }
    if (spec->option == Option::IfHostsRunning) {
      if (value == "continue") {
        result.if_hosts_running = HostsPolicy::Continue;
      } else if (value == "fail") {
        result.if_hosts_running = HostsPolicy::Fail;
      } else {
        return Failure("unknown value " + in_quotes(value) +
                       " for --if-hosts-running (continue or fail)");
      }
      continue;
    }
    if (value.empty()) return Failure("option " + std::string(name) + " needs a non-empty path");
    if (spec->option == Option::Library) {
      result.library = std::string(value);
    } else {
      result.path(spec->format) = std::string(value);
    }
  }

  if (formats_text) {
    auto formats = read_formats(*formats_text);
    if (!formats) return Failure(formats.error());
    result.formats = std::move(*formats);
    // A folder for a format that is not to be installed is a contradiction, not a choice.
    for (const auto& spec : kOptions) {
      if (spec.option != Option::Path || !result.path(spec.format)) continue;
      const PluginFormat format = spec.format;
      if (std::find(result.formats.begin(), result.formats.end(), format) == result.formats.end()) {
        return Failure("option " + std::string(spec.name) + " is given but " +
                       std::string(format_info(format).key) + " is not among --formats");
      }
    }
  }
  return result;
}

std::string usage_line() {
  const std::string program = program_name();
  return "Usage: " + program + " [install|uninstall|verify|status] [options]; " + program +
         " --help shows them all.";
}

std::string usage_text() {
  const auto& info = product_info();
  const std::string product = info ? info->product : std::string();
  const std::string library = info ? info->libraryFolder : std::string();
  std::string keys, folders;
  for (const auto& format : payload_formats()) {
    if (!keys.empty()) keys += ", ";
    keys += format.key;
    std::string option = "  --" + std::string(format.key) + "-path PATH";
    option.resize(std::max<std::size_t>(option.size() + 1, 21), ' ');
    folders += option + "The " + std::string(format.long_label) +
               " folder. Default: " + std::string(format.system_folder) + "\n";
  }
  return "Usage: " + program_name() + R"( [COMMAND] [OPTIONS]

Without a command the installer opens its window. With one it works without a window:

Commands:
  install      Install )" +
         product + R"(: the chosen formats into their plug-in folders, the
               sound library folder and its link file, and the install record.
  uninstall    Remove every installed )" +
         product + R"( plug-in. The sound library is kept.
  verify       Compare the installed plug-ins with the install record.
  status       Show the installed formats and their paths, the recorded version and
               whether each plug-in is intact; each format's installed version against
               this installer's, the plug-in hosts running and stray copies.

Options of install:
  --formats LIST     The formats to install, separated by commas: )" +
         keys + R"(.
                     Default: all of them.
  --library PATH     The sound library folder. Default: the folder recorded at the last
                     installation, else )" +
         library + R"(.
)" + folders +
         R"(  --allow-downgrade  Replace an installed version that is newer than this installer's.
                     Without it install stops when one is installed.
  --if-hosts-running=continue|fail
                     When a plug-in host (Logic Pro, Ableton Live, ...) is running: go
                     on with a warning, since the host keeps the old plug-in until it is
                     opened again (continue, the default), or stop (fail).

Options of every command:
  --scope system|user
                     For all users: the system's plug-in folders, with administrator rights
                     (system, the default); or for you alone: your own plug-in folders
                     (~/Library/Audio/Plug-Ins/...), with your own rights and no password
                     (user). Formats whose hosts read the system's folder alone are for all
                     users only.
  --json             One JSON object per line on standard output for each step.

  -h, --help         Show this text.
  --version          Show the installer's version.

install and uninstall need administrator rights. As root (sudo, or a management tool) they
run without asking; in a desktop session the system asks for an administrator's password;
elsewhere (over SSH, for example) they stop: run them with sudo.

Before anything is written, install stops when a disk has too little free space, when a
newer version is installed (unless --allow-downgrade), and with --if-hosts-running=fail when a
plug-in host is running.

Exit status: 0 success (verify: every plug-in intact), 1 failure, refusal or a difference
found, 2 a bad command line or path, 3 the password prompt cancelled, 4 another install or
uninstall still running. With --json, a failure's "errorKind" names its kind.
)";
}

}  // namespace harmoloom::cli
