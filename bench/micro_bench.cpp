// Micro benchmarks of the work that runs on the UI thread or is built for every request: the
// existing-plug-in check and the pre-flight reading on the embedded payload, quoting and the copy
// command, asset lookup.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "elevation/runners.hpp"
#include "engine/hosts.hpp"
#include "engine/inspect.hpp"
#include "engine/payload.hpp"
#include "engine/plugin_check.hpp"
#include "engine/privileged_copy.hpp"
#include "engine/root/root_command.hpp"
#include "shell/assets.hpp"
#include "window/config.hpp"

namespace {

namespace fs = std::filesystem;

// Destination folders that exist but hold no bundle, so every candidate is looked up.
struct Destinations {
  fs::path root;
  harmoloom::InstallOptions options;
  Destinations() {
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/harmoloom-bench-XXXXXX";
    if (!mkdtemp(templ.data())) std::abort();
    root = templ;
    for (const char* f : {"VST3", "Components", "AAX"}) fs::create_directories(root / f);
    options = {"/unused", (root / "VST3").string(), (root / "Components").string(),
               (root / "AAX").string()};
  }
  ~Destinations() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void check_existing_plugins(benchmark::State& state) {
  Destinations d;
  for (auto _ : state) {
    auto found = harmoloom::check_existing_plugins(d.options);
    if (!found) state.SkipWithError(found.error().c_str());
    benchmark::DoNotOptimize(found);
  }
  state.SetLabel("payload " + std::to_string(harmoloom::embedded_payload().size()) + " bytes");
}
BENCHMARK(check_existing_plugins);

// What the first call pays once: reading the payload's directory into its top-level names.
void read_payload_bundles(benchmark::State& state) {
  for (auto _ : state) {
    auto bundles = harmoloom::read_payload_bundles(harmoloom::embedded_payload());
    if (!bundles) state.SkipWithError(bundles.error().c_str());
    benchmark::DoNotOptimize(bundles);
  }
}
BENCHMARK(read_payload_bundles);

// The pre-flight reading with three formats, warm: the payload's versions and sizes were read by
// an earlier call, as the page's first call at start-up reads them.
void inspect_installation(benchmark::State& state) {
  Destinations d;
  if (auto first = harmoloom::inspect_installation(d.options); !first) {
    state.SkipWithError(first.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto reading = harmoloom::inspect_installation(d.options);
    if (!reading) state.SkipWithError(reading.error().c_str());
    benchmark::DoNotOptimize(reading);
  }
}
BENCHMARK(inspect_installation)->Unit(benchmark::kMicrosecond);

// Its costliest part: listing the running processes' executables.
void running_processes(benchmark::State& state) {
  std::size_t count = 0;
  for (auto _ : state) {
    auto processes = harmoloom::running_processes();
    count = processes.size();
    benchmark::DoNotOptimize(processes);
  }
  state.SetLabel("processes=" + std::to_string(count));
}
BENCHMARK(running_processes)->Unit(benchmark::kMicrosecond);

// Three folders with the hostile characters the quoting exists for.
const std::vector<std::string> kFolders = {
    "/Library/Audio/Plug-Ins/VST3", "/Users/o'neil/Plug \"Ins\"/Components",
    "/Library/Application Support/Avid/Audio/Plug-Ins\\\n$(id)"};

void quoting_and_command(benchmark::State& state) {
  const harmoloom::OwnExecutable executable{
      "/Applications/Harmoloom Installer.app/Contents/MacOS/"
      "Harmoloom Installer",
      std::string(64, 'a')};
  for (auto _ : state) {
    std::size_t n = 0;
    for (const auto& folder : kFolders) {
      n += harmoloom::shell_quote(folder).size();
      n += harmoloom::apple_script_string(folder).size();
    }
    harmoloom::root::RootPlan plan;
    plan.id = "1765900000000000000";
    plan.record = "/Library/Application Support/Orvellia/Harmoloom/install-record.json";
    plan.bundles = {{harmoloom::PluginFormat::Vst3, kFolders[0]},
                    {harmoloom::PluginFormat::AudioUnit, kFolders[1]},
                    {harmoloom::PluginFormat::Aax, kFolders[2]}};
    const std::string command = harmoloom::root::build_root_command(executable, plan);
    const std::string script = harmoloom::build_elevated_script(
        command, harmoloom::elevation_prompt("Harmoloom", harmoloom::ElevationPurpose::install));
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(script);
  }
}
BENCHMARK(quoting_and_command);

void asset_lookup(benchmark::State& state) {
  const shell::AssetTable table = harmoloom::ui_assets();
  std::vector<std::string> paths = {"/", "/index.html", "/Orvellia%20Logo%20White.png",
                                    "/nope/deep/link"};
  for (const auto& a : table.files) {
    std::string path = "/";
    path += a.path;
    paths.push_back(std::move(path));
  }
  for (auto _ : state) {
    for (const auto& p : paths) benchmark::DoNotOptimize(shell::find_asset(table, p));
  }
  // Labels, not counters: the CSV report needs the same counters in every row.
  state.SetLabel("paths=" + std::to_string(paths.size()));
}
BENCHMARK(asset_lookup);

}  // namespace

BENCHMARK_MAIN();
