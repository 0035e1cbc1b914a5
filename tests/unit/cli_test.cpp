// Reading the command line of the installer without its window.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_arguments.hpp"
#include "engine/product.hpp"
#include "test_paths.hpp"

using harmoloom::PluginFormat;
using harmoloom::cli::Arguments;
using harmoloom::cli::Subcommand;

namespace {

struct Case {
  const char* name;
  std::vector<std::string_view> args;
  // The arguments read, or, when `error` is set, the whole failure line.
  Arguments expected;
  const char* error = nullptr;
};

Arguments install(std::vector<PluginFormat> formats = {}) {
  Arguments a;
  a.subcommand = Subcommand::Install;
  a.formats = std::move(formats);
  return a;
}

Arguments with(Arguments a, std::optional<std::string> Arguments::* field, std::string value) {
  a.*field = std::move(value);
  return a;
}

Arguments with(Arguments a, PluginFormat format, std::string value) {
  a.path(format) = std::move(value);
  return a;
}

Arguments as_json(Arguments a) {
  a.json = true;
  return a;
}

Arguments allowing_downgrade(Arguments a) {
  a.allow_downgrade = true;
  return a;
}

Arguments failing_on_hosts(Arguments a) {
  a.if_hosts_running = harmoloom::cli::HostsPolicy::Fail;
  return a;
}

// The formats a case's arguments name: in --formats lists and --{key}-path options.
std::vector<PluginFormat> formats_named(const std::vector<std::string_view>& args) {
  std::vector<PluginFormat> named;
  for (const auto& format : harmoloom::plugin_formats()) {
    for (const std::string_view view : args) {
      std::string arg(view);
      for (char& c : arg) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const std::string key(format.key);
      const bool in_list = arg.find(key) != std::string::npos && !arg.starts_with("--library");
      if (in_list) {
        named.push_back(format.format);
        break;
      }
    }
  }
  return named;
}

// The cases were written for a payload of VST3, AU and AAX: one that names a format this build's
// payload lacks means something else here and is left out, but for a refusal of that very format.
bool applies_here(const Case& c) {
  const auto named = formats_named(c.args);
  const bool unknown = c.error && std::string_view(c.error).starts_with("unknown format");
  for (const auto format : named) {
    const bool expected_unknown =
        unknown && std::string_view(c.error).find("'" + std::string(harmoloom::format_key(format)) +
                                                  "'") != std::string_view::npos;
    if (harmoloom::payload_holds(format) == expected_unknown) return false;
  }
  return true;
}

// "vst3, au, aax": the formats the refusals list, as this build's payload holds them.
std::string payload_keys() {
  std::string keys;
  for (const auto& format : harmoloom::payload_formats()) {
    keys += (keys.empty() ? "" : ", ") + std::string(format.key);
  }
  return keys;
}

Arguments for_this_user(Arguments a) {
  a.scope = harmoloom::InstallScope::user;
  return a;
}

Arguments of(Subcommand s) {
  Arguments a;
  a.subcommand = s;
  return a;
}

}  // namespace

TEST(CommandLine, ReadsSubcommandsOptionsAndRefusesWhatIsWrong) {
  using enum PluginFormat;
  const Case cases[] = {
      // What is accepted.
      {"install alone: every format, every default", {"install"}, install()},
      {"json", {"install", "--json"}, as_json(install())},
      {"formats listed", {"install", "--formats", "au,vst3"}, install({Vst3, AudioUnit})},
      {"formats after =", {"install", "--formats=aax"}, install({Aax})},
      {"formats in capitals", {"install", "--formats", "VST3,AAX"}, install({Vst3, Aax})},
      {"a format named twice counts once", {"install", "--formats", "au,au"}, install({AudioUnit})},
      {"library",
       {"install", "--library", "/Volumes/Samples"},
       with(install(), &Arguments::library, "/Volumes/Samples")},
      {"library after =, with a blank",
       {"install", "--library=/Volumes/My Samples"},
       with(install(), &Arguments::library, "/Volumes/My Samples")},
      {"a value that starts with one dash",
       {"install", "--library", "-samples"},
       with(install(), &Arguments::library, "-samples")},
      {"folder of a chosen format",
       {"install", "--formats", "vst3", "--vst3-path", "/V"},
       with(install({Vst3}), Vst3, "/V")},
      {"folders without --formats",
       {"install", "--au-path", "/A", "--aax-path", "/X"},
       with(with(install(), AudioUnit, "/A"), Aax, "/X")},
      {"downgrade allowed", {"install", "--allow-downgrade"}, allowing_downgrade(install())},
      {"stop when a host runs",
       {"install", "--if-hosts-running=fail", "--json"},
       as_json(failing_on_hosts(install()))},
      {"go on when a host runs, value apart",
       {"install", "--if-hosts-running", "continue"},
       install()},
      {"uninstall", {"uninstall"}, of(Subcommand::Uninstall)},
      {"for this user", {"install", "--scope", "user"}, for_this_user(install())},
      {"removal for this user",
       {"uninstall", "--scope=user"},
       for_this_user(of(Subcommand::Uninstall))},
      {"for all users, said", {"status", "--scope", "system"}, of(Subcommand::Status)},
      {"verify as json", {"verify", "--json"}, as_json(of(Subcommand::Verify))},
      {"status", {"status"}, of(Subcommand::Status)},
      {"help", {"--help"}, of(Subcommand::Help)},
      {"short help", {"-h"}, of(Subcommand::Help)},
      {"help after a subcommand", {"install", "--help"}, of(Subcommand::Help)},
      {"help wins over a mistake", {"instal", "--formats", "midi", "--help"}, of(Subcommand::Help)},
      {"version", {"--version"}, of(Subcommand::Version)},

      // What is refused.
      {"nothing but an option",
       {"--json"},
       {},
       "a subcommand (install, uninstall, verify or status) comes before --json"},
      {"unknown subcommand", {"instal"}, {}, "unknown subcommand 'instal'"},
      {"subcommand in capitals", {"Install"}, {}, "unknown subcommand 'Install'"},
      {"unknown option", {"install", "--force"}, {}, "unknown option --force for install"},
      {"single-dash option", {"install", "-j"}, {}, "unexpected argument '-j'"},
      {"stray word", {"status", "now"}, {}, "unexpected argument 'now'"},
      {"install option on status",
       {"status", "--library", "/L"},
       {},
       "option --library does not apply to status"},
      {"install option on uninstall",
       {"uninstall", "--vst3-path", "/V"},
       {},
       "option --vst3-path does not apply to uninstall"},
      {"option without value at the end",
       {"install", "--library"},
       {},
       "option --library needs a value"},
      {"option followed by another option",
       {"install", "--formats", "--json"},
       {},
       "option --formats needs a value"},
      {"empty path", {"install", "--library", ""}, {}, "option --library needs a non-empty path"},
      {"empty path after =",
       {"install", "--aax-path="},
       {},
       "option --aax-path needs a non-empty path"},
      {"repeated option",
       {"install", "--library", "/A", "--library", "/B"},
       {},
       "option --library was given twice"},
      {"repeated option, other spelling",
       {"install", "--formats=au", "--formats", "au"},
       {},
       "option --formats was given twice"},
      {"repeated flag", {"verify", "--json", "--json"}, {}, "option --json was given twice"},
      {"flag with a value", {"status", "--json=yes"}, {}, "option --json takes no value"},
      {"unknown format",
       {"install", "--formats", "vst3,clap"},
       {},
       "unknown format 'clap' in --formats (the formats are vst3, au, aax)"},
      {"empty format list",
       {"install", "--formats="},
       {},
       "option --formats needs at least one format"},
      {"empty name in the list",
       {"install", "--formats", "vst3,"},
       {},
       "an empty format name in --formats 'vst3,'"},
      {"blank in the list",
       {"install", "--formats", "vst3, au"},
       {},
       "unknown format ' au' in --formats (the formats are vst3, au, aax)"},
      {"folder of a format left out",
       {"install", "--formats", "vst3", "--au-path", "/A"},
       {},
       "option --au-path is given but au is not among --formats"},
      {"unknown answer to running hosts",
       {"install", "--if-hosts-running=ask"},
       {},
       "unknown value 'ask' for --if-hosts-running (continue or fail)"},
      {"running hosts without an answer",
       {"install", "--if-hosts-running"},
       {},
       "option --if-hosts-running needs a value"},
      {"downgrade with a value",
       {"install", "--allow-downgrade=yes"},
       {},
       "option --allow-downgrade takes no value"},
      {"downgrade on status",
       {"status", "--allow-downgrade"},
       {},
       "option --allow-downgrade does not apply to status"},
      {"version with more", {"--version", "install"}, {}, "--version takes no further arguments"},
      {"unknown scope",
       {"install", "--scope", "everyone"},
       {},
       "unknown value 'everyone' for --scope (system or user)"},
      {"version after a subcommand",
       {"install", "--version"},
       {},
       "unknown option --version for install"},
  };
  std::size_t ran = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!applies_here(c)) continue;
    ++ran;
    const auto read = harmoloom::cli::read_arguments(c.args);
    if (c.error) {
      std::string error = c.error;
      if (const auto at = error.find("(the formats are vst3, au, aax)"); at != std::string::npos) {
        error.replace(at, 31, "(the formats are " + payload_keys() + ")");
      }
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error(), error);
    } else {
      ASSERT_TRUE(read.has_value()) << read.error();
      EXPECT_EQ(*read, c.expected);
    }
  }
  EXPECT_GT(ran, std::size(cases) / 2);
}

TEST(CommandLine, OnlyNoArgumentsOrLaunchArgumentsOpenTheWindow) {
  using Args = std::vector<std::string_view>;
  EXPECT_TRUE(harmoloom::cli::opens_window(Args{}));
  EXPECT_TRUE(harmoloom::cli::opens_window(Args{"--automation"}));
  EXPECT_TRUE(harmoloom::cli::opens_window(Args{"-psn_0_1234567"}));
  EXPECT_TRUE(harmoloom::cli::opens_window(Args{"--self-test"}));
  EXPECT_FALSE(harmoloom::cli::opens_window(Args{"status"}));
  EXPECT_FALSE(harmoloom::cli::opens_window(Args{"--automation", "install"}));
  EXPECT_FALSE(harmoloom::cli::opens_window(Args{""}));
}

TEST(CommandLine, UsageNamesEverySubcommandAndOption) {
  const std::string usage = harmoloom::cli::usage_text();
  for (const char* word :
       {"install", "uninstall", "verify", "status", "--formats", "--library", "--allow-downgrade",
        "--if-hosts-running", "--json", "--help", "--version"}) {
    EXPECT_NE(usage.find(word), std::string_view::npos) << word;
  }
  // A folder option for each format the payload holds, and none for the others, which are no
  // options at all.
  for (const auto& format : harmoloom::plugin_formats()) {
    const std::string option = "--" + std::string(format.key) + "-path";
    SCOPED_TRACE(option);
    const bool held = harmoloom::payload_holds(format.format);
    EXPECT_EQ(usage.find(option) != std::string::npos, held);
    const std::vector<std::string_view> args{"install", option, "/x"};
    const auto read = harmoloom::cli::read_arguments(args);
    EXPECT_EQ(read.has_value(), held);
    if (!held) {
      EXPECT_EQ(read.error(), "unknown option " + option + " for install");
    }
  }
  EXPECT_TRUE(usage.starts_with("Usage: " + harmoloom::program_name() + " [COMMAND] [OPTIONS]\n"));
}

// The program's name in its usage lines is the executable's, both made from the product's name.
TEST(CommandLine, ProgramNameIsTheProductsAsAFileName) {
  const struct {
    const char* name;
    const char* slug;
  } cases[] = {
      {"Harmoloom", "harmoloom"},
      {"Acme Audio", "acme-audio"},
      {"W\xc3\xad"
       "dget 2",
       "w-dget-2"},
      {" --Widget!! ", "widget"},
      {"\xc3\x84\xc3\x96", "plugin"},
      {"", "plugin"},
      {"A.B_C", "a-b-c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(harmoloom::name_slug(c.name), c.slug);
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(HARMOLOOM_BINARY_DIR) /
                                               harmoloom::program_name()));
}
