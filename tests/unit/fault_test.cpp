// The engine's failure texts, each provoked by a real fault (a full or read-only file system, a
// missing permission, a missing or killed tool, damaged bytes), and what each leaves on disk.
//
// Each row runs in a child process of its own with a private mount namespace, so it may mount
// small or read-only file systems over its folders and drop to an unprivileged user.
//
// Texts whose faults other suites already provoke for real:
//   "installerContent/info.json is invalid: "  commands_test (damaged texts through the real
//   reader;
//       the embedded file itself is fixed when the executable is built)
//   "Could not determine home directory of the current user."  install_test, link_file_test
//   a file standing where a folder belongs ("Could not create library directory: ",
//       "Could not create Link directory: ", "Could not create staging directory: ") and a folder
//       where the link file belongs ("Could not write LinkOSX file: ", "Error reading Link file: ")
//       install_test, link_file_test
//   "ditto extraction failed: " for a full disk while unpacking, and "AppleScript execution error:
//   "
//       for a copy into a folder under a file: install_test
//   "Could not initialize NSAppleScript" (a source that is not text; the installer never builds
//       one), "Could not switch to main thread: ", "No result received from main thread: "
//       apple_script_test
//   "Invalid ZIP archive: ", "Error reading archive entry N: " on small crafted archives:
//       plugin_check_test
// Not provoked anywhere: "second time provided was later than self" needs the real-time clock
// to stand before 1970; that clock has no namespace of its own and setting it would move the
// whole machine's time.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "crafted_payload.hpp"
#include "elevation/runners.hpp"
#include "engine/digest.hpp"
#include "engine/elevation.hpp"
#include "engine/inspect.hpp"
#include "engine/install.hpp"
#include "engine/install_record.hpp"
#include "engine/link_file.hpp"
#include "engine/payload.hpp"
#include "engine/plugin_check.hpp"
#include "engine/privileged_copy.hpp"
#include "engine/product.hpp"
#include "engine/root/root_run.hpp"
#include "platform/tools.hpp"
#include "platform/unique_fd.hpp"
#include "shell/event_loop.hpp"
#include "test_paths.hpp"
#include "test_support.hpp"
#include "zip_builder.hpp"

namespace fs = std::filesystem;
using harmoloom::InstallOptions;
using harmoloom::Result;
using testing_support::read_file;
using testing_support::TempDir;

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;
// The build's product: the installer writes and reads the link file for it.
const harmoloom::InstallerInfo kInfo = testing_support::product();
constexpr const char* kNoSpace = "No space left on device (os error 28)";
constexpr const char* kDenied = "Permission denied (os error 13)";

// The folders of one row. `listed` is the folder whose leftovers the row looks at afterwards.
struct Sandbox {
  fs::path root;
  fs::path home = root / "home";
  fs::path tmp = root / "tmp";
  fs::path user = root / "user";
  fs::path library = user / "Sounds";
  fs::path plugins = root / "plugins";
  fs::path link = testing_support::link_file_under(home);
  fs::path record = testing_support::record_under(root);
  fs::path listed = tmp;

  InstallOptions request() const {
    return {library.string(), (plugins / "VST3").string(), std::nullopt, std::nullopt};
  }
};

// What a row leaves: the failure text, and the state of the places the request touches.
struct Observed {
  std::string error;
  bool library = false;
  std::optional<std::string> link;
  std::vector<std::string> leftovers;
};

std::string failure_of(const Result<>& result) { return result ? "<success>" : result.error(); }

std::string install(const InstallOptions& options, const fs::path& record) {
  return failure_of(testing_support::install_as_the_application_does(options, record));
}

// With `inodes`, a file system that holds that many files and folders (its root included) however
// many bytes it has free: full for a writer that the install's check of free space lets pass.
bool mount_tmpfs(const fs::path& where, std::size_t bytes, unsigned long flags = 0,
                 std::size_t inodes = 0) {
  std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
  if (inodes != 0) options += ",nr_inodes=" + std::to_string(inodes);
  return mount("tmpfs", where.c_str(), "tmpfs", flags, options.c_str()) == 0;
}

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("arranging failed: ") + what);
}

// The same, as a folder root may write into: the administrator's alone.
bool administrators_tmpfs(const fs::path& where, std::size_t bytes, unsigned long flags = 0,
                          std::size_t inodes = 0) {
  std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (inodes != 0) options += ",nr_inodes=" + std::to_string(inodes);
  return mount("tmpfs", where.c_str(), "tmpfs", flags, options.c_str()) == 0;
}

// Root's own temporary folder (/tmp) as a file system without room, the row's folders and the
// build (the installer the root command copies), either of which may lie in /tmp, still there at
// their paths.
void fill_root_temp_folder(const fs::path& row) {
  std::vector<std::pair<fs::path, platform::UniqueFd>> kept;
  for (const fs::path& keep : {fs::canonical(row), fs::canonical(HARMOLOOM_BINARY_DIR)}) {
    const auto inside = keep.lexically_relative("/tmp");
    if (inside.empty() || *inside.begin() == "..") continue;
    platform::UniqueFd held(::open(keep.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    check(held.get() >= 0, "opening a folder to keep");
    kept.emplace_back(keep, std::move(held));
  }
  check(mount_tmpfs("/tmp", 64 * 1024), "tmpfs");
  for (const auto& [keep, held] : kept) {
    fs::create_directories(keep);
    const std::string source = "/proc/self/fd/" + std::to_string(held.get());
    check(mount(source.c_str(), keep.c_str(), nullptr, MS_BIND, nullptr) == 0, "bind mount");
  }
}

void own_by_nobody(const fs::path& p) { check(chown(p.c_str(), kNobody, kNoGroup) == 0, "chown"); }

// The plug-in payload cut short, as by an interrupted download.
std::vector<std::uint8_t> payload_cut_in_half() {
  const auto payload = harmoloom::embedded_payload();
  return {payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(payload.size() / 2)};
}

// The plug-in payload with the last entry's local header damaged, as by a bad disk block; the
// central directory still lists the entry. Also gives the entry's index.
std::pair<std::vector<std::uint8_t>, std::size_t> payload_with_last_header_damaged() {
  const auto payload = harmoloom::embedded_payload();
  std::vector<std::uint8_t> bytes(payload.begin(), payload.end());
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::size_t entries = 0;
  std::size_t last = std::string_view::npos;
  for (auto at = text.find("PK\x03\x04"); at != std::string_view::npos;
       at = text.find("PK\x03\x04", at + 1)) {
    ++entries;
    last = at;
  }
  if (last == std::string_view::npos) throw std::runtime_error("payload without local headers");
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(last), 4, 0);
  return {std::move(bytes), entries - 1};
}

struct Row {
  const char* name;
  bool as_nobody;
  std::function<void(Sandbox&)> arrange;  // runs as root in the row's mount namespace
  std::function<std::string(Sandbox&)> act;
  std::string error;  // the whole text, or its start when `prefix`
  bool prefix;
  bool library;
  std::optional<std::string> link;  // the link file's content afterwards; nothing: no file
  std::vector<std::string> leftovers;
  // Only these must be among the leftovers: what a killed tool leaves half-written is its own.
  bool leftovers_include = false;
};

void drop_to_nobody() {
  // The saved user stays root, so the row can look at the result afterwards; whatever the row
  // starts (the unpacking tool) runs as nobody through and through.
  check(setgroups(0, nullptr) == 0, "setgroups");
  check(setresgid(kNoGroup, kNoGroup, 0) == 0, "setresgid");
  check(setresuid(kNobody, kNobody, 0) == 0, "setresuid");
}

void become_root_again() {
  check(setresuid(0, 0, 0) == 0, "setresuid back");
  check(setresgid(0, 0, 0) == 0, "setresgid back");
}

Observed observe(const Sandbox& s, std::string error) {
  Observed o{std::move(error), fs::exists(s.library), std::nullopt, {}};
  if (fs::exists(s.link)) o.link = read_file(s.link);
  std::error_code ec;
  for (auto& e : fs::directory_iterator(s.listed, ec)) {
    o.leftovers.push_back(e.path().filename().string());
  }
  std::sort(o.leftovers.begin(), o.leftovers.end());
  return o;
}

// Runs one row in a child with its own mount namespace and brings back what it observed.
Observed run_row(const Row& row, const fs::path& root) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const int status = testing_support::in_private_mount_namespace([&]() -> int {
    close(fds[0]);
    nlohmann::json out;
    try {
      Sandbox s{root};
      for (const auto& p : {s.home, s.tmp, s.user}) {
        fs::create_directories(p);
        own_by_nobody(p);
      }
      // The plug-in folders are the administrator's, as the system's are.
      fs::create_directories(s.plugins);
      setenv("HOME", s.home.c_str(), 1);
      setenv("TMPDIR", s.tmp.c_str(), 1);
      row.arrange(s);
      // What the unprivileged user runs (the unpacking tool) must be reachable wherever the
      // checkout lies.
      const fs::path tools = fs::path(platform::ditto_path()).parent_path();
      if (row.as_nobody)
        check(testing_support::expose_to_anyone(tools, root / "tools-hold"), "exposing the tools");
      if (row.as_nobody) drop_to_nobody();
      std::string error = row.act(s);
      if (row.as_nobody) become_root_again();
      Observed o = observe(s, std::move(error));
      out = {{"error", o.error},
             {"library", o.library},
             {"link", nullptr},
             {"leftovers", o.leftovers}};
      if (o.link) out["link"] = *o.link;
    } catch (const std::exception& e) {
      out = {{"error", std::string("<") + e.what() + ">"}};
    }
    const std::string text = out.dump();
    const bool written =
        write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return written ? 0 : 1;
  });
  close(fds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  Observed o;
  if (status != 0 || text.empty()) {
    o.error = "<row's process failed: " + std::to_string(status) + ">";
    return o;
  }
  const auto json = nlohmann::json::parse(text);
  o.error = json.at("error").get<std::string>();
  if (!json.contains("library")) return o;
  o.library = json.at("library").get<bool>();
  if (!json.at("link").is_null()) o.link = json.at("link").get<std::string>();
  o.leftovers = json.at("leftovers").get<std::vector<std::string>>();
  return o;
}

}  // namespace

TEST(FaultInjection, EachFailureTextByARealFaultAndWhatItLeaves) {
  // Its rows are sized to, and act on the files of, the sample's packed bundles.
  if (!HARMOLOOM_PACKED_SAMPLE)
    GTEST_SKIP() << "the payload is the maker's own, not the packed sample";
  if (geteuid() != 0) GTEST_SKIP() << "mount namespaces and other users need root";
  // The unprivileged rows must reach their folders.
  TempDir dir{testing_support::Reach::anyone};
  const fs::path root = dir.path();
  const std::string library = (root / "user/Sounds").string();
  const std::string before = "/Users/Shared/Recorded Before";
  const auto damaged = payload_with_last_header_damaged();
  const std::vector<std::string> bundles = {
      testing_support::bundle_name(harmoloom::PluginFormat::Aax),
      testing_support::bundle_name(harmoloom::PluginFormat::AudioUnit),
      testing_support::bundle_name(harmoloom::PluginFormat::Vst3)};

  auto request = [](Sandbox& s) { return install(s.request(), s.record); };
  // What the request needs, in whole megabytes: beside each bundle's folder, its own archive and
  // the copy unpacked from it; nothing in the user's temporary folder.
  const auto& payload = harmoloom::embedded_payload_contents();
  if (!payload) FAIL() << payload.error();
  auto megabytes = [](std::uint64_t bytes) { return std::to_string((bytes + 999999) / 1000000); };
  auto short_beside = [&](harmoloom::PluginFormat format, const fs::path& folder) {
    const auto* bundle = payload->bundle(format);
    return "Not enough free space on the disk of " + folder.string() + ": Harmoloom needs " +
           megabytes(bundle->archive_bytes + bundle->unpacked_bytes) + " MB, 0 MB are free.";
  };
  const std::string short_plugins =
      short_beside(harmoloom::PluginFormat::Vst3, root / "plugins/VST3");
  const std::string short_components =
      short_beside(harmoloom::PluginFormat::AudioUnit, root / "plugins/Components");
  // The prompt's command copies the installer into root's own temporary folder first.
  const std::string short_root_tmp =
      "Not enough free space on the disk of /tmp: " + kInfo.product + " needs " +
      megabytes(fs::file_size(fs::path(HARMOLOOM_BINARY_DIR) / harmoloom::program_name())) +
      " MB, 0 MB are free.";
  auto plant_link = [&](Sandbox& s) {
    check(bool(harmoloom::write_link_file(kInfo, before)), "planting the link file");
    (void)s;
  };

  const Row rows[] = {
      // A full disk at each write of the request.
      {"no space for the payload file",
       false,
       // Room for the format's folder and the bundle's private folder alone.
       [](Sandbox& s) { check(administrators_tmpfs(s.plugins, 64 << 20, 0, 3), "tmpfs"); },
       request,
       std::string("AppleScript execution error: {\"NSAppleScriptErrorMessage\": \"Could not write "
                   "the copy of ") +
           testing_support::bundle_name(harmoloom::PluginFormat::Vst3) + " at " +
           (root / "plugins/VST3").string() + ": " + kNoSpace,
       true,
       true,
       library,
       {}},
      // Too little room, told before anything is written: no library folder, no link file.
      {"too little room for the bundle in the plug-in folder",
       false,
       [](Sandbox& s) { check(mount_tmpfs(s.plugins, 64 * 1024), "tmpfs"); },
       request,
       short_plugins,
       false,
       false,
       std::nullopt,
       {}},
      {"too little room on two disks, one line each",
       false,
       [](Sandbox& s) {
         fs::create_directories(s.plugins / "VST3");
         fs::create_directories(s.plugins / "Components");
         check(mount_tmpfs(s.plugins / "VST3", 64 * 1024), "tmpfs");
         check(mount_tmpfs(s.plugins / "Components", 64 * 1024), "tmpfs");
         // The user's temporary folder too small for the payload as well: nothing is written
         // there, so it is not named.
         check(mount_tmpfs(s.tmp, 64 * 1024), "tmpfs");
       },
       [](Sandbox& s) {
         auto both = s.request();
         both.destination(harmoloom::PluginFormat::AudioUnit) = (s.plugins / "Components").string();
         return install(both, s.record);
       },
       short_plugins + "\n" + short_components,
       false,
       false,
       std::nullopt,
       {}},
      {"no space for the link file keeps the folder recorded before",
       false,
       [&](Sandbox& s) {
         check(mount_tmpfs(s.home, 64 * 1024), "tmpfs");
         plant_link(s);
         testing_support::fill_filesystem(s.home / "filler");
       },
       request,
       std::string("Could not write LinkOSX file: ") + kNoSpace,
       false,
       true,
       before,
       {}},
      {"no space in the plug-in folder during the copy",
       false,
       // Room for the folder and a few of the bundle's files.
       [](Sandbox& s) { check(administrators_tmpfs(s.plugins, 64 << 20, 0, 8), "tmpfs"); },
       request,
       "AppleScript execution error: {",
       true,
       true,
       library,
       {}},
      {"plug-in folder on a read-only file system",
       false,
       [](Sandbox& s) { check(administrators_tmpfs(s.plugins, 64 << 20, MS_RDONLY), "tmpfs"); },
       request,
       std::string("AppleScript execution error: {\"NSAppleScriptErrorMessage\": \"Could not "
                   "create ") +
           (root / "plugins/VST3").string() + ": Read-only file system (os error 30)",
       true,
       true,
       library,
       {}},

      // Earlier the failed copy read as "not the installer that asked for the password", the
      // removal's only words on a full disk.
      {"a removal with no room in root's temporary folder for the installer's copy",
       false,
       [](Sandbox& s) {
         check(bool(install(s.request(), s.record) == "<success>"), "installing");
         fill_root_temp_folder(s.root);
         s.listed = s.plugins / "VST3";
       },
       [](Sandbox& s) {
         const auto removed =
             testing_support::uninstall_as_the_application_does(s.request(), s.record);
         const bool full = !removed && removed.error().kind == harmoloom::ErrorKind::no_space;
         return failure_of(removed) + (full ? "" : " (not told as a full disk)") +
                (fs::exists(s.record) ? "" : " (the record is gone)");
       },
       short_root_tmp,
       false,
       true,
       library,
       {testing_support::bundle_name(harmoloom::PluginFormat::Vst3)}},

      // The unpacking tool missing, or killed by a signal while it writes.
      {"unpacking tool missing",
       false,
       [](Sandbox& s) {
         fs::create_directories(s.root / "empty");
         check(
             mount((s.root / "empty").c_str(), HARMOLOOM_TOOLS_DIR, nullptr, MS_BIND, nullptr) == 0,
             "bind mount over the tools");
       },
       request,
       "AppleScript execution error: {\"NSAppleScriptErrorMessage\": \"Failed to execute ditto: "
       "No such file or directory (os error 2)",
       true,
       true,
       library,
       {}},
      {"unpacking tool killed by a signal",
       false,
       [](Sandbox& s) {
         // The kernel ends a process that writes past its file size limit with SIGXFSZ.
         rlimit limit{1 << 20, 1 << 20};
         check(setrlimit(RLIMIT_FSIZE, &limit) == 0, "setrlimit");
         s.listed = s.plugins / "VST3";
       },
       [](Sandbox& s) {
         const std::string name = testing_support::bundle_name(harmoloom::PluginFormat::Vst3);
         // Zeros: the bundle's own archive stays far below the limit, its file goes past it.
         const auto zip =
             testing_support::make_zip({{name + "/", testing_support::ZipEntry::kFolder, "", 0755},
                                        {name + "/Harmoloom", testing_support::ZipEntry::kFile,
                                         std::string(8 << 20, '\0'), 0755}});
         harmoloom::PayloadManifest manifest;
         manifest[name].entries.push_back({{".", harmoloom::EntryType::directory, 0755, {}}, true});
         harmoloom::root::RootPlan plan;
         plan.id = "9";
         plan.record = s.record.string();
         plan.lock_wait_seconds = 0;
         plan.bundles = {{harmoloom::PluginFormat::Vst3, (s.plugins / "VST3").string()}};
         return failure_of(harmoloom::root::run_plan(plan, {}, zip, manifest));
       },
       // Nothing of the tool's own: it died before it could say anything. Its private folder
       // goes with whatever it half wrote.
       "Could not unpack " + testing_support::bundle_name(harmoloom::PluginFormat::Vst3) + " at " +
           (root / "plugins/VST3").string() + ": the unpacking tool ended with status " +
           std::to_string(128 + SIGXFSZ),
       false,
       false,
       std::nullopt,
       {}},

      // Permission denied at each step, for a user without rights there.
      {"library folder where the user may not create it",
       true,
       [](Sandbox& s) {
         s.user = s.root / "locked";
         s.library = s.user / "Sounds";
         fs::create_directories(s.user);
       },
       request,
       std::string("Could not create library directory: ") + kDenied,
       false,
       false,
       std::nullopt,
       {}},
      {"link folder where the user may not create it",
       true,
       [](Sandbox& s) { check(chown(s.home.c_str(), 0, 0) == 0, "chown"); },
       request,
       std::string("Could not create Link directory: ") + kDenied,
       false,
       true,
       std::nullopt,
       {}},
      {"link file the user may not replace keeps the folder recorded before",
       true,
       [&](Sandbox& s) {
         plant_link(s);
         check(chown(s.link.parent_path().c_str(), 0, 0) == 0, "chown");
       },
       request,
       std::string("Could not write LinkOSX file: ") + kDenied,
       false,
       true,
       before,
       {}},
      // A folder of the user's own for a format: refused before the password is asked, since
      // the user could rename it and leave a link to any folder in its place meanwhile.
      {"plug-in folder of the user's own",
       true,
       [](Sandbox& s) { own_by_nobody(s.plugins); },
       request,
       "The folder " + (root / "plugins/VST3").string() +
           " cannot be used: " + (root / "plugins").string() +
           " belongs to the user nobody, so someone other than the administrator could change "
           "what is installed there. To install it for yourself alone, choose \"Only for me\" "
           "(--scope user).",
       false,
       true,
       library,
       {}},
      {"unreadable link file",
       true,
       [&](Sandbox& s) {
         plant_link(s);
         fs::permissions(s.link, fs::perms::none);
       },
       [](Sandbox&) {
         auto read = harmoloom::get_default_library_path();
         return read ? std::string("<success>") : read.error();
       },
       std::string("Error reading Link file: ") + kDenied,
       false,
       false,
       before,
       {}},
      // A damaged payload for the check.
      {"payload cut short",
       false,
       [](Sandbox&) {},
       [](Sandbox& s) {
         const auto bytes = payload_cut_in_half();
         auto found = harmoloom::check_existing_plugins(s.request(), bytes);
         return found ? std::string("<success>") : found.error();
       },
       "Invalid ZIP archive: ",
       true,
       false,
       std::nullopt,
       {}},
      {"damaged entry header in the payload",
       false,
       [](Sandbox&) {},
       [&](Sandbox& s) {
         auto found = harmoloom::check_existing_plugins(s.request(), damaged.first);
         return found ? std::string("<success>") : found.error();
       },
       "Error reading archive entry " + std::to_string(damaged.second) + ": ",
       true,
       false,
       std::nullopt,
       {}},
  };

  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Observed o = run_row(row, root);
    if (row.prefix) {
      EXPECT_TRUE(o.error.starts_with(row.error)) << o.error;
      EXPECT_GT(o.error.size(), row.error.size()) << "the underlying description is missing";
    } else {
      EXPECT_EQ(o.error, row.error);
    }
    EXPECT_EQ(o.library, row.library);
    EXPECT_EQ(o.link, row.link);
    if (row.leftovers_include) {
      for (const auto& name : row.leftovers) {
        EXPECT_NE(std::find(o.leftovers.begin(), o.leftovers.end(), name), o.leftovers.end())
            << name;
      }
    } else {
      EXPECT_EQ(o.leftovers, row.leftovers);
    }
    // Each row starts from nothing.
    for (auto& e : fs::directory_iterator(root)) fs::remove_all(e.path());
  }
}

namespace {

// One update over an older installation, as the root side runs it: three bundles of a payload
// built from staged ones replace three installed ones, and the root side writes the record.
struct Update {
  struct Pair {
    fs::path source;
    fs::path destination;
  };
  fs::path root;
  fs::path stage = root / "stage";
  fs::path plugins = root / "plugins";
  fs::path record = root / "record/install-record.json";
  std::vector<Pair> pairs = {
      {stage / testing_support::bundle_name(harmoloom::PluginFormat::Vst3),
       plugins / ("VST3/" + testing_support::bundle_name(harmoloom::PluginFormat::Vst3))},
      {stage / testing_support::bundle_name(harmoloom::PluginFormat::AudioUnit),
       plugins /
           ("Components/" + testing_support::bundle_name(harmoloom::PluginFormat::AudioUnit))},
      {stage / testing_support::bundle_name(harmoloom::PluginFormat::Aax),
       plugins / ("AAX/" + testing_support::bundle_name(harmoloom::PluginFormat::Aax))}};

  static void bundle(const fs::path& b, const std::string& code, std::size_t resource_bytes) {
    fs::create_directories(b / "Contents/MacOS");
    fs::create_directories(b / "Contents/Resources");
    testing_support::write_file(b / testing_support::bundle_executable(), code);
    fs::permissions(b / testing_support::bundle_executable(), fs::perms(0755));
    testing_support::write_file(b / "Contents/Resources/sounds.bin",
                                std::string(resource_bytes, 's'));
    fs::create_symlink("MacOS/Harmoloom", b / "Contents/link");
  }
  // The older version in place, and its record.
  void install_old(std::size_t index) const {
    bundle(pairs[index].destination, "old " + std::to_string(index), 1024);
  }
  // The staged new bundles, and an older one installed at each destination.
  void arrange_over_old() const {
    arrange();
    for (std::size_t i = 0; i < pairs.size(); ++i) install_old(i);
  }
  void arrange() const {
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      bundle(pairs[i].source, "new " + std::to_string(i), 200 * 1024);
      fs::create_directories(pairs[i].destination.parent_path());
    }
    fs::create_directories(record.parent_path());
    testing_support::write_file(record, "old record");
  }
  harmoloom::root::RootPlan plan(std::string id, int lock_wait_seconds,
                                 std::size_t formats = 3) const {
    harmoloom::root::RootPlan plan;
    plan.id = std::move(id);
    plan.record = record.string();
    plan.lock_wait_seconds = lock_wait_seconds;
    const harmoloom::PluginFormat order[] = {harmoloom::PluginFormat::Vst3,
                                             harmoloom::PluginFormat::AudioUnit,
                                             harmoloom::PluginFormat::Aax};
    for (std::size_t i = 0; i < formats; ++i)
      plan.bundles.push_back({order[i], pairs[i].destination.parent_path().string()});
    return plan;
  }
  harmoloom::Result<> run(std::string id = "42",
                          int lock_wait_seconds = harmoloom::kLockWaitSeconds,
                          const harmoloom::root::RootHooks& hooks = {},
                          std::size_t formats = 3) const {
    return testing_support::run_crafted(plan(std::move(id), lock_wait_seconds, formats), stage,
                                        hooks);
  }
  // The record the root side wrote, naming each bundle at its destination; "" when it is not.
  std::string record_state() const {
    auto read = harmoloom::read_install_record(record);
    if (!read || !*read) return fs::exists(record) ? read_file(record) : "none";
    std::string paths;
    for (const auto& b : (*read)->bundles) paths += b.path + ";";
    std::string want;
    for (const auto& p : pairs) want += p.destination.string() + ";";
    return paths == want ? "new record" : paths;
  }
};

// Whether some run holds the lock in `folder` now.
bool lock_held(const fs::path& folder) {
  platform::UniqueFd fd(::open((folder / ".lock").c_str(), O_RDWR | O_CLOEXEC));
  if (fd.get() < 0) return false;
  return ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0;
}

// Runs `body` in a child with a private mount namespace and brings back the JSON it produced.
nlohmann::json in_namespace(const std::function<nlohmann::json()>& body) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const int status = testing_support::in_private_mount_namespace([&]() -> int {
    close(fds[0]);
    nlohmann::json out;
    try {
      out = body();
    } catch (const std::exception& e) {
      out = {{"error", std::string("<") + e.what() + ">"}};
    }
    const std::string text = out.dump();
    return write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1;
  });
  close(fds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  if (status != 0 || text.empty())
    return {{"error", "<row's process failed: " + std::to_string(status) + ">"}};
  return nlohmann::json::parse(text);
}

}  // namespace

TEST(FaultInjection, AnUpdateReplacesEveryBundleOrNone) {
  // Its rows act on the sample's three packed bundles, and are sized to them.
  if (!HARMOLOOM_PACKED_SAMPLE)
    GTEST_SKIP() << "the payload is the maker's own, not the packed sample";
  if (geteuid() != 0) GTEST_SKIP() << "mount namespaces need root";
  struct Row {
    const char* name;
    // Runs as root in the row's mount namespace, after the staged and the older bundles exist.
    std::function<void(const Update&)> arrange;
    std::string error;                  // a part of the failure text; empty: success
    std::vector<std::string> old_kept;  // per bundle "old" (byte-identical), "new", or "none"
  };
  const Row rows[] = {
      {"no space for the copy of the last bundle",
       [](const Update& u) {
         const fs::path aax = u.pairs[2].destination.parent_path();
         check(mount_tmpfs(aax, 64 * 1024), "tmpfs");
         fs::permissions(aax, fs::perms(0755));
         u.install_old(2);
       },
       ("Could not unpack " + testing_support::bundle_name(harmoloom::PluginFormat::Aax) + " at "),
       {"old", "old", "old"}},
      {"the copy of the second bundle killed by a signal",
       [](const Update& u) {
         // The kernel ends a process that writes past its file size limit with SIGXFSZ; only the
         // second staged bundle's sounds reach it.
         for (const std::size_t i : {0, 2}) {
           testing_support::write_file(u.pairs[i].source / "Contents/Resources/sounds.bin",
                                       "small");
         }
         rlimit limit{100 * 1024, 100 * 1024};
         check(setrlimit(RLIMIT_FSIZE, &limit) == 0, "setrlimit");
       },
       "the unpacking tool ended with status 153",
       {"old", "old", "old"}},
      {"a destination that refuses the rename after the first was swapped",
       [](const Update& u) {
         // A mount point cannot be renamed (EBUSY).
         const auto au = u.pairs[1].destination;
         check(mount(au.c_str(), au.c_str(), nullptr, MS_BIND, nullptr) == 0, "bind mount");
       },
       "Device or resource busy",
       {"old", "old", "old"}},
      {"leftovers of an interrupted earlier run are cleared",
       [](const Update& u) {
         // Cut short while copying the first, and after moving the second old bundle aside.
         Update::bundle(
             u.plugins / ("VST3/." + testing_support::bundle_name(harmoloom::PluginFormat::Vst3) +
                          ".incoming-7"),
             "half", 10);
         fs::rename(u.pairs[1].destination,
                    u.plugins / ("Components/." +
                                 testing_support::bundle_name(harmoloom::PluginFormat::AudioUnit) +
                                 ".outgoing-7"));
         Update::bundle(
             u.plugins / ("AAX/." + testing_support::bundle_name(harmoloom::PluginFormat::Aax) +
                          ".outgoing-6"),
             "older", 10);
         testing_support::write_file(u.record.parent_path() / ".install-record.json.incoming-7",
                                     "half");
       },
       "",
       {"new", "new", "new"}},
      {"an old bundle an interrupted run moved aside comes back when the update fails",
       [](const Update& u) {
         fs::rename(u.pairs[1].destination,
                    u.plugins / ("Components/." +
                                 testing_support::bundle_name(harmoloom::PluginFormat::AudioUnit) +
                                 ".outgoing-7"));
         fs::remove_all(u.pairs[2].source);
       },
       ("The installer's list of what its payload holds has no " +
        testing_support::bundle_name(harmoloom::PluginFormat::Aax) + "."),
       {"old", "old", "old"}},
  };

  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const nlohmann::json seen = in_namespace([&] {
      const Update u{dir.path()};
      u.arrange_over_old();
      std::vector<std::string> before;
      for (const auto& p : u.pairs) before.push_back(harmoloom::digest_tree(p.destination).digest);
      row.arrange(u);
      const auto result = u.run();
      nlohmann::json out = {{"error", result ? "" : result.error()}, {"record", u.record_state()}};
      for (std::size_t i = 0; i < u.pairs.size(); ++i) {
        const auto& dest = u.pairs[i].destination;
        const auto now = harmoloom::digest_tree(dest);
        std::string state = now.entries.empty()       ? "none"
                            : now.digest == before[i] ? "old"
                                                      : "other";
        if (state == "other" && now.digest == harmoloom::digest_tree(u.pairs[i].source).digest)
          state = "new";
        out["bundles"].push_back(state);
        out["temporary"].push_back(testing_support::temporary_names_in(dest.parent_path()));
      }
      out["temporary"].push_back(testing_support::temporary_names_in(u.record.parent_path()));
      return out;
    });
    ASSERT_TRUE(seen.contains("bundles")) << seen.dump();
    const std::string error = seen.at("error").get<std::string>();
    if (row.error.empty()) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(seen.at("record"), "new record");
    } else {
      EXPECT_NE(error.find(row.error), std::string::npos) << error;
      EXPECT_EQ(seen.at("record"), "old record");
    }
    EXPECT_EQ(seen.at("bundles").get<std::vector<std::string>>(), row.old_kept);
    for (const auto& names : seen.at("temporary")) EXPECT_TRUE(names.empty()) << names.dump();
  }
}

TEST(FaultInjection, TheRootCommandKeepsNothingOfTheCallersEnvironment) {
  // Its rows act on the sample's three packed bundles, and are sized to them.
  if (!HARMOLOOM_PACKED_SAMPLE)
    GTEST_SKIP() << "the payload is the maker's own, not the packed sample";
  if (geteuid() != 0) GTEST_SKIP() << "mount namespaces need root";
  // A caller with a file mode mask of 000 and a PATH that starts in a folder it controls, where a
  // tool of the command's is planted: what the command creates is writable by root alone, and the
  // planted tool never runs.
  TempDir dir;
  const nlohmann::json seen = in_namespace([&] {
    const Update u{dir.path()};
    u.arrange();
    for (const auto& [source, destination] : u.pairs) fs::remove(destination.parent_path());
    fs::remove_all(u.record.parent_path());
    const fs::path planted = u.root / "planted";
    fs::create_directories(planted);
    for (const char* tool : {"mv", "rm", "mkdir", "cp", "test", "env"}) {
      testing_support::write_file(
          planted / tool, "#!/bin/sh\necho \"$0\" >>" +
                              harmoloom::shell_quote((u.root / "ran").native()) + "\nexec /bin/" +
                              tool + " \"$@\"\n");
      fs::permissions(planted / tool, fs::perms(0755));
    }
    const char* old_path = std::getenv("PATH");
    const std::string path = planted.string() + ":" + (old_path ? old_path : "/usr/bin:/bin");
    check(setenv("PATH", path.c_str(), 1) == 0, "setenv");
    ::umask(0);
    const auto result = u.run();
    auto mode = [](const fs::path& p) {
      return static_cast<unsigned>(fs::status(p).permissions() & fs::perms::mask);
    };
    nlohmann::json out = {{"error", result ? "" : result.error()},
                          {"ran", fs::exists(u.root / "ran") ? read_file(u.root / "ran") : ""},
                          {"record", mode(u.record)},
                          {"recordFolder", mode(u.record.parent_path())}};
    for (const auto& [source, destination] : u.pairs) {
      out["folders"].push_back(mode(destination.parent_path()));
    }
    return out;
  });
  ASSERT_TRUE(seen.contains("folders")) << seen.dump();
  EXPECT_EQ(seen.at("error"), "");
  EXPECT_EQ(seen.at("ran"), "");
  EXPECT_EQ(seen.at("record"), 0644u);
  EXPECT_EQ(seen.at("recordFolder"), 0755u);
  EXPECT_EQ(seen.at("folders"), nlohmann::json({0755u, 0755u, 0755u}));
}

TEST(FaultInjection, TwoInstallsAtOnceLeaveOneWholeInstallation) {
  // Its rows act on the sample's three packed bundles, and are sized to them.
  if (!HARMOLOOM_PACKED_SAMPLE)
    GTEST_SKIP() << "the payload is the maker's own, not the packed sample";
  if (geteuid() != 0) GTEST_SKIP() << "mount namespaces need root";
  // The first install is stopped (SIGSTOP to its whole process group) as soon as it holds the
  // lock, in the middle of its copies; a second install starts meanwhile.
  struct Row {
    const char* name;
    int second_wait;       // how long the second waits for the lock
    bool second_succeeds;  // it gets the lock once the first goes on and ends
  };
  const Row rows[] = {{"the second gives up while the first holds the lock", 1, false},
                      {"the second waits for the first, then installs", 60, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const nlohmann::json seen = in_namespace([&] {
      const Update u{dir.path()};
      u.arrange_over_old();
      int fds[2];
      check(pipe(fds) == 0, "pipe");
      const pid_t first = fork();
      if (first == 0) {
        setpgid(0, 0);
        close(fds[0]);
        const auto result = u.run("1");
        const std::string text = result ? "" : result.error();
        const bool written =
            write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        _exit(written ? 0 : 1);
      }
      close(fds[1]);
      setpgid(first, first);
      const fs::path copying =
          u.plugins /
          ("VST3/." + testing_support::bundle_name(harmoloom::PluginFormat::Vst3) + ".incoming-1");
      for (int i = 0; i < 20000 && !fs::exists(copying); ++i) usleep(500);
      kill(-first, SIGSTOP);
      nlohmann::json out;
      out["firstHeldTheLock"] = lock_held(u.record.parent_path());
      harmoloom::Result<> second;
      if (row.second_succeeds) {
        std::thread later([&] { second = u.run("2", row.second_wait); });
        sleep(2);
        kill(-first, SIGCONT);
        later.join();
      } else {
        second = u.run("2", row.second_wait);
        // What the first had done is untouched by the second.
        for (const auto& [source, destination] : u.pairs) {
          for (const auto& name : testing_support::temporary_names_in(destination.parent_path())) {
            out["firstsCopiesWhileStopped"].push_back(name);
          }
        }
        kill(-first, SIGCONT);
      }
      int status = 0;
      waitpid(first, &status, 0);
      std::string first_error;
      char buffer[4096];
      for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        first_error.append(buffer, static_cast<std::size_t>(n));
      close(fds[0]);
      out["first"] = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? first_error : "<no answer>";
      out["second"] = second ? "" : second.error();
      out["secondKind"] = second ? "" : platform::error_kind_name(second.error().kind);
      out["record"] = u.record_state();
      out["lockLeft"] = lock_held(u.record.parent_path());
      for (const auto& [source, destination] : u.pairs) {
        const bool same =
            harmoloom::digest_tree(destination).digest == harmoloom::digest_tree(source).digest;
        out["bundles"].push_back(same ? "new" : "other");
        out["temporary"].push_back(testing_support::temporary_names_in(destination.parent_path()));
      }
      return out;
    });
    ASSERT_TRUE(seen.contains("bundles")) << seen.dump();
    EXPECT_TRUE(seen.at("firstHeldTheLock").get<bool>());
    EXPECT_EQ(seen.at("first"), "");
    const std::string second = seen.at("second").get<std::string>();
    if (row.second_succeeds) {
      EXPECT_EQ(second, "");
    } else {
      EXPECT_NE(
          second.find("Another installation or removal of " + testing_support::product().product +
                      " is running: try again when it has finished."),
          std::string::npos)
          << second;
      EXPECT_EQ(seen.at("secondKind"), "busy");
      ASSERT_TRUE(seen.contains("firstsCopiesWhileStopped")) << "the first was not stopped in time";
      for (const auto& name : seen.at("firstsCopiesWhileStopped")) {
        EXPECT_TRUE(name.get<std::string>().ends_with(".incoming-1")) << name;
      }
    }
    EXPECT_EQ(seen.at("record"), "new record");
    EXPECT_FALSE(seen.at("lockLeft").get<bool>());
    EXPECT_EQ(seen.at("bundles"), nlohmann::json({"new", "new", "new"}));
    for (const auto& names : seen.at("temporary")) EXPECT_TRUE(names.empty()) << names.dump();
  }
}

TEST(FaultInjection, AKillAfterEachStepThenAnInstallOfFewerFormats) {
  // Its rows act on the sample's three packed bundles, and are sized to them.
  if (!HARMOLOOM_PACKED_SAMPLE)
    GTEST_SKIP() << "the payload is the maker's own, not the packed sample";
  if (geteuid() != 0) GTEST_SKIP() << "mount namespaces need root";
  // An update of all three formats is killed with SIGKILL (no undo, no clean-up) at the k-th
  // fixed point of its run, and then an install of the VST3 alone runs: every bundle must end up
  // whole in its place (the old or the new one), with no temporary name left anywhere and no lock
  // held.
  TempDir dir;
  const nlohmann::json seen = in_namespace([&] {
    nlohmann::json rows = nlohmann::json::array();
    for (int k = 1; k < 60; ++k) {
      const fs::path root = dir / ("k" + std::to_string(k));
      const Update u{root};
      u.arrange_over_old();
      std::vector<std::string> old_digests, new_digests;
      harmoloom::InstallRecord older{"Harmoloom", "1.0.0", "2025-06-11T09:30:00Z", {}};
      const char* keys[] = {"vst3", "au", "aax"};
      for (std::size_t i = 0; i < u.pairs.size(); ++i) {
        const auto& [source, destination] = u.pairs[i];
        old_digests.push_back(harmoloom::digest_tree(destination).digest);
        new_digests.push_back(harmoloom::digest_tree(source).digest);
        auto recorded = harmoloom::record_bundle(keys[i], destination.string(), destination);
        check(bool(recorded), "recording the older bundle");
        older.bundles.push_back(std::move(*recorded));
      }
      // The older installation's record, naming the bundles the interrupted update was replacing.
      testing_support::write_file(u.record, harmoloom::install_record_text(older));
      const pid_t child = fork();
      if (child == 0) {
        int points = 0;
        harmoloom::root::RootHooks hooks;
        hooks.at = [&](std::string_view) {
          if (++points == k) ::raise(SIGKILL);
        };
        _exit(u.run("1", 0, hooks) ? 0 : 1);
      }
      int status = 0;
      waitpid(child, &status, 0);
      const bool killed = WIFSIGNALED(status);
      nlohmann::json row = {{"k", k}, {"killed", killed}};
      const auto after = u.run("2", 0, {}, 1);
      row["after"] = after ? "" : after.error();
      for (std::size_t i = 0; i < u.pairs.size(); ++i) {
        const auto digest = harmoloom::digest_tree(u.pairs[i].destination).digest;
        row["bundles"].push_back(digest == old_digests[i]   ? "old"
                                 : digest == new_digests[i] ? "new"
                                                            : "broken");
        for (const auto& name :
             testing_support::temporary_names_in(u.pairs[i].destination.parent_path())) {
          row["temporary"].push_back(name);
        }
      }
      row["lock"] = lock_held(u.record.parent_path());
      rows.push_back(row);
      if (!killed) break;
    }
    return nlohmann::json{{"rows", rows}};
  });
  ASSERT_TRUE(seen.contains("rows")) << seen.dump();
  const auto& rows = seen.at("rows");
  // Every fixed point of the run was cut once (the lock, each unpacking, the check, each swap):
  // the last row ran to its end.
  ASSERT_GT(rows.size(), 8u) << seen.dump();
  EXPECT_FALSE(rows.back().at("killed").get<bool>()) << "the run never ran to its end";
  for (const auto& row : rows) {
    SCOPED_TRACE("killed at fixed point " + row.at("k").dump());
    EXPECT_EQ(row.at("after"), "");
    const auto& bundles = row.at("bundles");
    EXPECT_EQ(bundles.at(0), "new");
    for (const auto& bundle : bundles) EXPECT_NE(bundle, "broken") << bundles.dump();
    EXPECT_FALSE(row.contains("temporary")) << row.at("temporary").dump();
    EXPECT_FALSE(row.at("lock").get<bool>());
  }
}

TEST(FaultInjection, ACraftedRecordRemovesNothingThatIsNotOurs) {
  if (geteuid() != 0) GTEST_SKIP() << "mount namespaces and other users need root";
  // Records as anything running as the desktop user could leave them: each names what an
  // uninstall run as root must not remove. Each is passed over as damaged; the uninstall then
  // removes what the request's folders hold under our bundles' names, and nothing else.
  struct Row {
    const char* name;
    std::function<void(const fs::path& root, const fs::path& record)> craft;
    // The root side refuses to work in the record's folder: nothing at all is removed.
    bool refused = false;
  };
  auto text_naming = [](const fs::path& root, const std::string& format, const std::string& path) {
    const auto walked = harmoloom::record_bundle(format, path, root / "model.vst3");
    check(bool(walked), "walking the model bundle");
    return harmoloom::install_record_text(
        {"Harmoloom", "1.0.1", "2025-06-11T09:30:00Z", {*walked}});
  };
  const Row rows[] = {
      {"a trailing slash through a link to someone's folder",
       [&](const fs::path& root, const fs::path& record) {
         testing_support::write_file(
             record, text_naming(root, "vst3",
                                 (root / ("plugins/VST3/" + testing_support::bundle_name(
                                                                harmoloom::PluginFormat::Vst3)))
                                         .string() +
                                     "/"));
       }},
      {"another vendor's bundle of the format",
       [&](const fs::path& root, const fs::path& record) {
         testing_support::write_file(
             record,
             text_naming(root, "au", (root / "plugins/Components/Other.component").string()));
       }},
      {"a sound record written by the desktop user",
       [&](const fs::path& root, const fs::path& record) {
         testing_support::write_file(
             record, text_naming(root, "vst3",
                                 (root / ("documents/" + testing_support::bundle_name(
                                                             harmoloom::PluginFormat::Vst3)))
                                     .string()));
         own_by_nobody(record);
       }},
      {"a sound record in a folder anyone may write",
       [&](const fs::path& root, const fs::path& record) {
         testing_support::write_file(
             record, text_naming(root, "vst3",
                                 (root / ("documents/" + testing_support::bundle_name(
                                                             harmoloom::PluginFormat::Vst3)))
                                     .string()));
         fs::permissions(record.parent_path(), fs::perms(0777));
       },
       true},
      {"a link to a sound record elsewhere",
       [&](const fs::path& root, const fs::path& record) {
         testing_support::write_file(
             root / "elsewhere.json",
             text_naming(root, "vst3",
                         (root / ("documents/" +
                                  testing_support::bundle_name(harmoloom::PluginFormat::Vst3)))
                             .string()));
         fs::create_symlink(root / "elsewhere.json", record);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const nlohmann::json seen = in_namespace([&] {
      const fs::path root = dir.path();
      const fs::path record =
          root / "Application Support" / kInfo.company / kInfo.product / "install-record.json";
      Update::bundle(root / "model.vst3", "model", 10);
      fs::create_directories(record.parent_path());
      // Someone's own folder, reached through a link named like our bundle.
      Update::bundle(root / "someone", "someone's", 10);
      fs::create_directories(root / "plugins/VST3");
      fs::create_symlink(
          root / "someone",
          root / ("plugins/VST3/" + testing_support::bundle_name(harmoloom::PluginFormat::Vst3)));
      Update::bundle(root / "plugins/Components/Other.component", "other vendor", 10);
      Update::bundle(
          root / ("documents/" + testing_support::bundle_name(harmoloom::PluginFormat::Vst3)),
          "a folder of documents", 10);
      row.craft(root, record);
      const harmoloom::InstallOptions options{(root / "Sounds").string(),
                                              (root / "plugins/VST3").string(),
                                              (root / "plugins/Components").string(), std::nullopt};
      const auto removed =
          harmoloom::uninstall_plugins_impl(harmoloom::elevate_as_root(), options, record);
      return nlohmann::json{
          {"error", removed ? "" : removed.error()},
          {"someone", fs::exists(root / ("someone/" + testing_support::bundle_executable()))},
          {"other", fs::exists(root / ("plugins/Components/Other.component/" +
                                       testing_support::bundle_executable()))},
          {"documents",
           fs::exists(root / (("documents/" +
                               testing_support::bundle_name(harmoloom::PluginFormat::Vst3) + "/") +
                              testing_support::bundle_executable()))},
          {"link", fs::exists(fs::symlink_status(
                       root / ("plugins/VST3/" +
                               testing_support::bundle_name(harmoloom::PluginFormat::Vst3))))},
          {"record", fs::exists(fs::symlink_status(record))}};
    });
    ASSERT_TRUE(seen.contains("someone")) << seen.dump();
    EXPECT_TRUE(seen.at("someone").get<bool>());
    EXPECT_TRUE(seen.at("other").get<bool>());
    EXPECT_TRUE(seen.at("documents").get<bool>());
    if (row.refused) {
      EXPECT_NE(seen.at("error").get<std::string>().find("may be changed by every user"),
                std::string::npos)
          << seen.at("error");
      EXPECT_TRUE(seen.at("link").get<bool>());
      EXPECT_TRUE(seen.at("record").get<bool>());
      continue;
    }
    EXPECT_EQ(seen.at("error"), "");
    // What the request's folder held under our bundle's name went: the link, not what it leads to.
    EXPECT_FALSE(seen.at("link").get<bool>());
    EXPECT_FALSE(seen.at("record").get<bool>());
  }
}

TEST(FaultInjection, RootWritesTheLinkFileForItsUserOrNotAtAll) {
  if (geteuid() != 0) GTEST_SKIP() << "mount namespaces and other users need root";
  // A user of the row's own (an /etc/passwd bound over the machine's in the row's namespace), and
  // root runs as sudo, a daemon or a management tool leave them.
  // With a user to act for, the library folder is asked for in the user's home, so that it too
  // must come out the user's (earlier root made it, and the user could not add sounds to it).
  struct Row {
    const char* name;
    std::optional<std::string> sudo_user, home;  // "HOME": the user's home
    bool console_is_the_users;
    bool link;  // the link file in the user's home, the user's
    // The library folder in a folder only root may write: the user may not create it.
    bool library_out_of_reach = false;
  };
  const Row rows[] = {
      {"sudo, which keeps the user's HOME", "tester", "HOME", false, true},
      {"no HOME, no sudo, nobody at the console", std::nullopt, std::nullopt, false, false},
      {"no HOME, the user at the console", std::nullopt, std::nullopt, true, true},
      {"a management tool that sets the user's HOME", std::nullopt, "HOME", false, true},
      {"sudo, a library folder where the user may not make one", "tester", "HOME", false, false,
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir{testing_support::Reach::anyone};
    const nlohmann::json seen = in_namespace([&] {
      const fs::path root = dir.path(), home = root / "tester-home";
      fs::create_directories(home);
      check(chown(home.c_str(), 4242, 4242) == 0, "chown");
      testing_support::write_file(
          root / "passwd",
          read_file("/etc/passwd") + "tester:x:4242:4242::" + home.string() + ":/bin/sh\n");
      check(mount((root / "passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) == 0,
            "bind mount over /etc/passwd");
      if (row.console_is_the_users) {
        testing_support::write_file(root / "console", "");
        check(chown((root / "console").c_str(), 4242, 4242) == 0, "chown");
        check(mount((root / "console").c_str(), "/dev/console", nullptr, MS_BIND, nullptr) == 0,
              "bind mount over /dev/console");
      }
      row.sudo_user ? setenv("SUDO_USER", row.sudo_user->c_str(), 1) : unsetenv("SUDO_USER");
      row.home ? setenv("HOME", home.c_str(), 1) : unsetenv("HOME");
      setenv("TMPDIR", (root / "tmp").c_str(), 1);
      fs::create_directories(root / "tmp");
      const fs::path library = row.library_out_of_reach ? root / "Sounds"
                               : row.link               ? home / "Sounds"
                                                        : root / "Sounds";
      const harmoloom::InstallOptions options{library.string(), (root / "plugins/VST3").string()};
      const auto done = harmoloom::install_plugins_impl(harmoloom::elevate_as_root(), options,
                                                        root / "record/install-record.json");
      const fs::path link = testing_support::link_file_under(home);
      nlohmann::json out = {{"error", done ? "" : done.error()},
                            {"link", fs::exists(link) ? read_file(link) : ""},
                            {"expectedLink", library.string()},
                            {"library", fs::exists(library)},
                            {"rootsInHome", nlohmann::json::array()}};
      for (const auto& e : fs::recursive_directory_iterator(home)) {
        struct stat st;
        if (lstat(e.path().c_str(), &st) == 0 && st.st_uid != 4242) {
          out["rootsInHome"].push_back(e.path().lexically_relative(home).string());
        }
      }
      return out;
    });
    ASSERT_TRUE(seen.contains("rootsInHome")) << seen.dump();
    if (row.library_out_of_reach) {
      EXPECT_EQ(seen.at("error"), std::string("Could not create library directory: ") + kDenied);
      EXPECT_FALSE(seen.at("library").get<bool>());
    } else {
      EXPECT_EQ(seen.at("error"), "");
      EXPECT_TRUE(seen.at("library").get<bool>());
    }
    EXPECT_EQ(seen.at("link"), row.link ? seen.at("expectedLink").get<std::string>() : "");
    EXPECT_EQ(seen.at("rootsInHome"), nlohmann::json::array());
  }
}

TEST(FaultInjection, ACopyThatDoesNotHoldWhatThePayloadHoldsIsNeverInstalled) {
  // Its rows act on the sample's three packed bundles, and are sized to them.
  if (!HARMOLOOM_PACKED_SAMPLE)
    GTEST_SKIP() << "the payload is the maker's own, not the packed sample";
  if (geteuid() != 0) GTEST_SKIP() << "mount namespaces need root";
  // Nothing is staged for the desktop user to change any more: each copy is unpacked by root into
  // a folder only root may enter. Should a copy still come out otherwise (an unpacking tool gone
  // wrong), each change below, made to the fresh copy before it is checked, fails the install and
  // the version installed before stays; a setuid bit or a companion left as a file is settled,
  // and the install goes on.
  struct Row {
    const char* name;
    std::function<void(const fs::path& staging)> change;
    const char* failure;  // nullptr: the install succeeds
  };
  const char* differs = "does not hold what the installer's payload holds";
  const Row rows[] = {
      {"nothing", [](const fs::path&) {}, nullptr},
      {"a file's bytes",
       [](const fs::path& s) {
         testing_support::write_file(
             s / ((testing_support::bundle_name(harmoloom::PluginFormat::Vst3) + "/") +
                  testing_support::bundle_executable()),
             "changed");
       },
       differs},
      {"a file added",
       [](const fs::path& s) {
         testing_support::write_file(
             s / (testing_support::bundle_name(harmoloom::PluginFormat::AudioUnit) +
                  "/Contents/Resources/extra"),
             "x");
       },
       differs},
      {"a file anyone may write",
       [](const fs::path& s) {
         fs::permissions(s / (testing_support::bundle_name(harmoloom::PluginFormat::Vst3) +
                              "/Contents/Info.plist"),
                         fs::perms(0666));
       },
       differs},
      {"a file turned into a link",
       [](const fs::path& s) {
         fs::remove(s / (testing_support::bundle_name(harmoloom::PluginFormat::Vst3) +
                         "/Contents/Info.plist"));
         fs::create_symlink("/etc/passwd",
                            s / (testing_support::bundle_name(harmoloom::PluginFormat::Vst3) +
                                 "/Contents/Info.plist"));
       },
       differs},
      // As if the system's tool had left a companion as a file: it goes from the copy.
      {"a companion left as a file",
       [](const fs::path& s) {
         testing_support::write_file(
             s / (testing_support::bundle_name(harmoloom::PluginFormat::Vst3) +
                  "/Contents/._Info.plist"),
             "metadata");
       },
       nullptr},
      // The companions are looked for inside the copy only: a link does not lead the removal out.
      {"a folder turned into a link to companions elsewhere",
       [](const fs::path& s) {
         const fs::path elsewhere = s.parent_path().parent_path() / "elsewhere";
         fs::create_directories(elsewhere);
         testing_support::write_file(elsewhere / "._Logo.svg", "someone's");
         fs::remove_all(s / (testing_support::bundle_name(harmoloom::PluginFormat::Vst3) +
                             "/Contents/Resources"));
         fs::create_directory_symlink(
             elsewhere, s / (testing_support::bundle_name(harmoloom::PluginFormat::Vst3) +
                             "/Contents/Resources"));
       },
       differs},
      {"a setuid bit on the executable",
       [](const fs::path& s) {
         fs::permissions(s / ((testing_support::bundle_name(harmoloom::PluginFormat::Vst3) + "/") +
                              testing_support::bundle_executable()),
                         fs::perms(04755) | fs::perms::set_gid);
       },
       nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const nlohmann::json seen = in_namespace([&] {
      const fs::path root = dir.path();
      fs::create_directories(root / "home");
      fs::create_directories(root / "tmp");
      check(setenv("HOME", (root / "home").c_str(), 1) == 0, "setenv HOME");
      check(setenv("TMPDIR", (root / "tmp").c_str(), 1) == 0, "setenv TMPDIR");
      check(unsetenv("SUDO_USER") == 0, "unsetenv");
      const fs::path record =
          root / "Application Support" / kInfo.company / kInfo.product / "install-record.json";
      const harmoloom::InstallOptions options{(root / "Sounds").string(),
                                              (root / "plugins/VST3").string(),
                                              (root / "plugins/Components").string(), std::nullopt};
      const auto first =
          harmoloom::install_plugins_impl(harmoloom::elevate_as_root(), options, record);
      check(bool(first), "the first install");
      // What the first install left, marked so that a replacement shows.
      const fs::path vst3 =
          root / ("plugins/VST3/" + testing_support::bundle_name(harmoloom::PluginFormat::Vst3));
      testing_support::write_file(vst3 / "installed-before", "old");
      const std::string record_before = read_file(record);
      const auto as_root = harmoloom::elevate_as_root();
      (void)as_root;
      const harmoloom::Elevate changing = [&](const harmoloom::RootCall& call,
                                              harmoloom::ElevationPurpose) {
        harmoloom::root::RootHooks hooks;
        hooks.at = [&](std::string_view point) {
          if (!point.starts_with("unpacked ")) return;
          const std::string name(point.substr(9));
          const auto format = harmoloom::format_of_bundle_name(name);
          const fs::path folder = format == harmoloom::PluginFormat::Vst3
                                      ? root / "plugins/VST3"
                                      : root / "plugins/Components";
          // The row's change where it applies: a path of the other bundle is not there.
          try {
            row.change(folder / ("." + name + ".incoming-" + call.plan.id));
          } catch (const std::exception&) {
          }
        };
        return harmoloom::root::run_plan(call.plan, hooks);
      };
      const auto second = harmoloom::install_plugins_impl(changing, options, record);
      const auto exe = vst3 / testing_support::bundle_executable();
      return nlohmann::json{
          {"error", second ? "" : second.error()},
          {"kind", second ? "" : std::string(platform::error_kind_name(second.error().kind))},
          {"kept", fs::exists(vst3 / "installed-before")},
          {"recordKept", read_file(record) == record_before},
          {"exeMode", static_cast<unsigned>(fs::status(exe).permissions() & fs::perms::mask)},
          {"companion", fs::exists(vst3 / "Contents/._Info.plist")},
          {"elsewhere",
           !fs::exists(root / "elsewhere") || fs::exists(root / "elsewhere/._Logo.svg")},
          {"leftovers",
           testing_support::temporary_names_in(vst3.parent_path()).size() +
               testing_support::temporary_names_in(root / "plugins/Components").size()}};
    });
    ASSERT_TRUE(seen.contains("kept")) << seen.dump();
    EXPECT_EQ(seen.at("leftovers"), 0u);
    EXPECT_FALSE(seen.at("companion").get<bool>());
    EXPECT_TRUE(seen.at("elsewhere").get<bool>());
    if (!row.failure) {
      EXPECT_EQ(seen.at("error"), "");
      EXPECT_FALSE(seen.at("kept").get<bool>());
      EXPECT_EQ(seen.at("exeMode"), 0755u);
      continue;
    }
    EXPECT_NE(seen.at("error").get<std::string>().find(row.failure), std::string::npos)
        << seen.at("error");
    EXPECT_EQ(seen.at("kind"), "copyFailed");
    EXPECT_TRUE(seen.at("kept").get<bool>());
    EXPECT_TRUE(seen.at("recordKept").get<bool>());
  }
}

namespace {

// Runs `attack` as the desktop user (nobody) in a child process, while the caller (root) waits at
// a fixed point of its run: true when every step of the attack the desktop user tried went
// through.
bool as_desktop_user(const std::function<bool()>& attack) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(kNoGroup, kNoGroup, kNoGroup) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0)
      _exit(2);
    bool went = false;
    try {
      went = attack();
    } catch (const std::exception&) {
      // A step the system refused: the attack did not go through.
    }
    _exit(went ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The digest of a victim: every item, its owner and mode included.
std::string victim_state(const fs::path& victim) {
  std::string state = harmoloom::digest_tree(victim).digest;
  for (const auto& e : fs::recursive_directory_iterator(victim)) {
    struct stat st;
    if (lstat(e.path().c_str(), &st) == 0)
      state += " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_mode);
  }
  return state;
}

}  // namespace

TEST(FaultInjection, TheDesktopUserGainsNothingWhileTheRootSideWorks) {
  if (geteuid() != 0) GTEST_SKIP() << "mount namespaces and other users need root";
  // Each row: the attack a desktop user (nobody, no administrator rights) makes at a fixed point
  // of the root side's run (its hook waits until the attack is over), and what must hold after:
  // the victim (another user's or the system's folder) unchanged byte for byte, and the run's
  // outcome, its kind and its text.
  struct World {
    fs::path root;
    fs::path plugins = root / "plugins";
    fs::path record = root / "record/install-record.json";
    fs::path victim = root / "Library/LaunchDaemons";
    fs::path users = root / "Users";
    fs::path secret = users / "other/private/secret";
    harmoloom::root::RootPlan plan(std::string id, std::vector<harmoloom::PluginFormat> formats = {
                                                       harmoloom::PluginFormat::Vst3,
                                                       harmoloom::PluginFormat::AudioUnit}) const {
      harmoloom::root::RootPlan p;
      p.id = std::move(id);
      p.record = record.string();
      p.lock_wait_seconds = 5;
      for (const auto f : formats)
        p.bundles.push_back({f, (plugins / std::string(harmoloom::format_key(f))).string()});
      return p;
    }
  };
  struct Row {
    const char* name;
    const char* fault;  // what the earlier root command let the desktop user do
    std::function<void(World&)> arrange;
    // Runs the root side; may attack at a hook. The outcome's text ("" for success).
    std::function<harmoloom::Result<>(World&, bool& attack_went_through)> act;
    std::string error;  // a part of the failure text; empty: success
    std::string kind;   // the failure's kind
    bool installed;     // both bundles in place afterwards, the record naming them
    // The desktop user's own steps are refused by the system (root's folders are root's alone).
    bool attack_refused = false;
  };
  const auto user_folder = [](World& w) {
    fs::create_directories(w.users / "me/VST3");
    own_by_nobody(w.users / "me");
    own_by_nobody(w.users / "me/VST3");
  };
  // A temporary folder of the desktop user's, where an earlier command staged what root read.
  const auto user_tmpdir = [](World& w) {
    fs::create_directories(w.root / "tmp");
    own_by_nobody(w.root / "tmp");
    check(setenv("TMPDIR", (w.root / "tmp").c_str(), 1) == 0, "setenv");
  };
  const auto at = [](std::string point, std::function<bool()> attack, bool& went) {
    harmoloom::root::RootHooks hooks;
    hooks.at = [point = std::move(point), attack = std::move(attack), &went](std::string_view p) {
      if (p == point) went = as_desktop_user(attack);
    };
    return hooks;
  };
  // The plan run with the desktop user's attack at one fixed point of it.
  const auto attacked = [&](const harmoloom::root::RootPlan& plan, std::string point,
                            std::function<bool()> attack, bool& went) {
    return harmoloom::root::run_plan(plan, at(std::move(point), std::move(attack), went));
  };
  // A signal sent to the run once its first bundle is swapped in: held until the last one is.
  const auto signal_during_swap = [](int signal, std::string id) {
    return [signal, id](World& w, bool& went) {
      harmoloom::root::RootHooks hooks;
      hooks.at = [&](std::string_view p) {
        if (p == ("swapped " + testing_support::bundle_name(harmoloom::PluginFormat::Vst3)))
          went = kill(getpid(), signal) == 0;
      };
      return harmoloom::root::run_plan(w.plan(id), hooks);
    };
  };
  const std::string vst3_name = testing_support::bundle_name(harmoloom::PluginFormat::Vst3);
  const std::string vst3_unpacking = "unpacking " + vst3_name;
  const std::string vst3_unpacked = "unpacked " + vst3_name;
  // Copies of another user's private files anywhere in the world but their own folder: what root
  // would have copied for the desktop user to read. Looked for while root works too, since a run
  // that fails its check takes its copies away again.
  const auto leaks = [](World& w) {
    std::vector<std::string> found;
    const fs::path own = w.secret.parent_path();
    for (auto it = fs::recursive_directory_iterator(w.root,
                                                    fs::directory_options::skip_permission_denied);
         it != fs::recursive_directory_iterator(); ++it) {
      if (it->path() == own) {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file() && !it->is_symlink() && read_file(it->path()) == "someone's")
        found.push_back(it->path().string());
    }
    return found;
  };
  // Everything in the user's temporary folder that the user did not make, swapped (as the user,
  // who may rename anything there) for a link to `target`: wherever an install kept its work
  // there, root would then act through the link.
  const auto swap_what_root_made = [](World& w, const fs::path& target) {
    for (const auto& e : fs::directory_iterator(w.root / "tmp")) {
      struct stat st;
      if (lstat(e.path().c_str(), &st) != 0 || st.st_uid == kNobody) continue;
      fs::rename(e.path(), e.path().string() + ".moved");
      fs::create_directory_symlink(target, e.path());
    }
  };
  const Row rows[] = {
      {"a plug-in folder of the user's own, swapped for a link to a system folder",
       "root wrote into the folder the link led to and made it the user's", user_folder,
       [&](World& w, bool& went) {
         auto plan = w.plan("1", {harmoloom::PluginFormat::Vst3});
         plan.bundles[0].folder = (w.users / "me/VST3").string();
         // Were root to go on, the user swaps the folder for a link while root's unpacking tool
         // fills the copy there.
         return attacked(
             plan, vst3_unpacking,
             [&] {
               fs::rename(w.users / "me/VST3", w.users / "me/VST3.moved");
               fs::create_directory_symlink(w.victim, w.users / "me/VST3");
               return true;
             },
             went);
       },
       "belongs to the user nobody", "noRights", false},
      {"the checked folder renamed while root copies",
       "root went on by path into whatever then stood at the name", [](World&) {},
       [&](World& w, bool& went) {
         return attacked(
             w.plan("2"), vst3_unpacking,
             [&] {
               std::error_code ec;
               fs::rename(w.plugins / "vst3", w.plugins / "moved", ec);
               return !ec;
             },
             went);
       },
       "", "", true, true},
      {"the copy's executable opened for writing, and a hard link made inside the copy",
       "the user kept a writable descriptor on the installed plug-in; the linked file became "
       "root's",
       [](World& w) {
         fs::create_directories(w.secret.parent_path());
         testing_support::write_file(w.secret, "someone's");
         check(chown(w.secret.c_str(), 4242, 4242) == 0, "chown");
       },
       [&](World& w, bool& went) {
         return attacked(
             w.plan("3"), vst3_unpacked,
             [&] {
               const fs::path copy = w.plugins / "vst3/.Harmoloom.vst3.incoming-3/Harmoloom.vst3";
               const int fd =
                   ::open((copy / testing_support::bundle_executable()).c_str(), O_WRONLY);
               const bool linked = ::link(w.secret.c_str(), (copy / "Contents/x").c_str()) == 0;
               return fd >= 0 || linked;
             },
             went);
       },
       "", "", true, true},
      {"links where the staged bundles and record were",
       "root copied another user's private files beside the destination, readable by all",
       [&](World& w) {
         fs::create_directories(w.secret.parent_path() / "folder");
         testing_support::write_file(w.secret, "someone's");
         testing_support::write_file(w.secret.parent_path() / "folder/diary", "someone's");
         user_tmpdir(w);
       },
       [&](World& w, bool& went) {
         // Once the run holds its lock (as while the password was asked): everything the installer
         // keeps in the user's temporary folder, at any depth, becomes a link to the other user's
         // file or folder, and the names an earlier command staged under are links too. Then,
         // once each copy is unpacked, what root made is searched for the other user's bytes.
         std::vector<std::string> seen_while_working;
         harmoloom::root::RootHooks hooks;
         hooks.at = [&](std::string_view p) {
           if (p == "locked") {
             went = as_desktop_user([&] {
               std::vector<fs::path> items;
               for (const auto& e : fs::recursive_directory_iterator(w.root / "tmp"))
                 items.push_back(e.path());
               for (auto it = items.rbegin(); it != items.rend(); ++it) {
                 const bool folder = fs::is_directory(fs::symlink_status(*it));
                 fs::rename(*it, it->string() + ".moved");
                 if (folder)
                   fs::create_directory_symlink(w.secret.parent_path() / "folder", *it);
                 else
                   fs::create_symlink(w.secret, *it);
               }
               for (const std::string& name :
                    {testing_support::bundle_name(harmoloom::PluginFormat::Vst3),
                     testing_support::bundle_name(harmoloom::PluginFormat::AudioUnit),
                     std::string("install-record.json"), std::string("payload.zip")}) {
                 fs::create_symlink(w.secret, w.root / "tmp" / name);
               }
               return true;
             });
           } else if (p.starts_with("unpacked ")) {
             for (auto& leak : leaks(w)) seen_while_working.push_back(std::move(leak));
           }
         };
         auto done = harmoloom::root::run_plan(w.plan("4"), hooks);
         if (done && !seen_while_working.empty())
           return harmoloom::Result<>(
               harmoloom::Failure("copied while root worked: " + seen_while_working.front()));
         return done;
       },
       "", "", true},
      {"a temporary folder the user may write, what root made there swapped for a link to a "
       "system folder",
       "the clean-up removed the system folder's contents through the link", user_tmpdir,
       [&](World& w, bool& went) {
         // While root's unpacking tool runs, whatever root keeps in the user's temporary folder
         // leads to the victim; then the folder itself does.
         return attacked(
             w.plan("5"), vst3_unpacking,
             [&] {
               swap_what_root_made(w, w.victim);
               fs::rename(w.root / "tmp", w.root / "tmp.moved");
               fs::create_directory_symlink(w.victim, w.root / "tmp");
               return true;
             },
             went);
       },
       "", "", true},
      {"an earlier version's lock naming a process number now in use",
       "every later run waited and failed as busy, for good",
       [](World& w) {
         fs::create_directories(w.record.parent_path());
         fs::create_symlink("1", w.record.parent_path() / ".lock");
       },
       [](World& w, bool&) {
         auto plan = w.plan("6");
         plan.lock_wait_seconds = 0;
         return harmoloom::root::run_plan(plan);
       },
       "", "", true},
      {"two installs of different formats that waited together",
       "the record lost the format installed first; uninstall left it installed", [](World&) {},
       [](World& w, bool& went) {
         // The VST3's run holds the lock until the Audio Unit's, planned from the same (absent)
         // record, waits for it; each then runs in turn.
         int fds[2];
         check(pipe(fds) == 0, "pipe");
         pid_t second = -1;
         harmoloom::root::RootHooks first;
         first.at = [&](std::string_view point) {
           if (point != "locked") return;
           second = fork();
           if (second == 0) {
             // Another run, which holds nothing of the first's (its lock's descriptor above all).
             for (int fd = 3; fd < 1024; ++fd)
               if (fd != fds[1]) close(fd);
             harmoloom::root::RootHooks waits;
             waits.at = [&](std::string_view p) {
               if (p == "waiting") (void)!write(fds[1], "w", 1);
             };
             _exit(harmoloom::root::run_plan(w.plan("72", {harmoloom::PluginFormat::AudioUnit}),
                                             waits)
                       ? 0
                       : 1);
           }
           char c;
           went = read(fds[0], &c, 1) == 1;
         };
         auto done =
             harmoloom::root::run_plan(w.plan("71", {harmoloom::PluginFormat::Vst3}), first);
         int status = 1;
         waitpid(second, &status, 0);
         close(fds[0]);
         close(fds[1]);
         if (!done) return done;
         if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
           return harmoloom::Result<>(harmoloom::Failure("the second install failed"));
         return harmoloom::Result<>();
       },
       "", "", true},
      {"HUP while the bundles are swapped",
       "only the temporary names were left, and the output said the old version stayed",
       [](World&) {}, signal_during_swap(SIGHUP, "81"), "", "", true},
      {"INT while the bundles are swapped", "the same", [](World&) {},
       signal_during_swap(SIGINT, "82"), "", "", true},
      {"TERM while the bundles are swapped", "the same", [](World&) {},
       signal_during_swap(SIGTERM, "83"), "", "", true},
      {"INT before the first swap", "the same", [](World&) {},
       [](World& w, bool& went) {
         harmoloom::root::RootHooks hooks;
         hooks.at = [&](std::string_view p) {
           if (p == "checked") went = kill(getpid(), SIGINT) == 0;
         };
         return harmoloom::root::run_plan(w.plan("9"), hooks);
       },
       "The installation was stopped (signal INT) before anything was changed", "copyFailed",
       false},
      {"a full volume under the record's folder",
       "told as \"another install is running\" after a 60 s wait",
       [](World& w) {
         fs::create_directories(w.record.parent_path());
         check(administrators_tmpfs(w.record.parent_path(), 64 * 1024, 0, 1), "tmpfs");
       },
       [](World& w, bool&) { return harmoloom::root::run_plan(w.plan("10")); },
       std::string("Could not create the lock file ") + "LOCK: " + kNoSpace, "noSpace", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir{testing_support::Reach::anyone};
    const nlohmann::json seen = in_namespace([&] {
      World w{dir.path()};
      fs::create_directories(w.victim);
      testing_support::write_file(w.victim / "com.vendor.daemon.plist", "<plist/>");
      fs::create_directories(w.plugins);
      row.arrange(w);
      const std::string before = victim_state(w.victim);
      bool went = false;
      const auto done = row.act(w, went);
      const std::vector<std::string> leaked = leaks(w);
      auto record = harmoloom::read_trusted_install_record(w.record);
      std::vector<std::string> recorded;
      if (record && *record)
        for (const auto& b : (*record)->bundles) recorded.push_back(b.format);
      std::sort(recorded.begin(), recorded.end());
      return nlohmann::json{
          {"error", done ? "" : done.error()},
          {"kind", done ? "" : std::string(platform::error_kind_name(done.error().kind))},
          {"victim", victim_state(w.victim) == before},
          {"attack", went},
          {"leaked", leaked},
          {"recorded", recorded},
          {"vst3", fs::exists(w.plugins /
                              (("vst3/" +
                                testing_support::bundle_name(harmoloom::PluginFormat::Vst3) + "/") +
                               testing_support::bundle_executable()))},
          {"temporary", testing_support::temporary_names_in(w.plugins / "vst3").size() +
                            testing_support::temporary_names_in(w.plugins / "au").size()},
          {"lock", w.record.parent_path().string() + "/.lock"}};
    });
    ASSERT_TRUE(seen.contains("victim")) << seen.dump();
    SCOPED_TRACE(std::string("the earlier fault: ") + row.fault);
    EXPECT_TRUE(seen.at("victim").get<bool>());
    EXPECT_EQ(seen.at("leaked"), nlohmann::json::array());
    if (row.attack_refused) {
      EXPECT_FALSE(seen.at("attack").get<bool>()) << "the desktop user reached root's folders";
    }
    EXPECT_EQ(seen.at("temporary"), 0u);
    std::string error = row.error;
    if (const auto at_lock = error.find("LOCK"); at_lock != std::string::npos)
      error.replace(at_lock, 4, seen.at("lock").get<std::string>());
    if (error.empty()) {
      EXPECT_EQ(seen.at("error"), "");
    } else {
      EXPECT_NE(seen.at("error").get<std::string>().find(error), std::string::npos)
          << seen.at("error");
      EXPECT_EQ(seen.at("kind"), row.kind);
    }
    EXPECT_EQ(seen.at("vst3").get<bool>(), row.installed);
    if (row.installed) {
      EXPECT_EQ(seen.at("recorded"), (nlohmann::json{"au", "vst3"}));
    }
  }
}

TEST(FaultInjection, RootReadsTheLinkFileAsItsUserWould) {
  if (geteuid() != 0) GTEST_SKIP() << "mount namespaces and other users need root";
  // Root with the desktop user's HOME (sudo keeps it): the user's LinkOSX made a link to a file
  // only root may read, or a hard link to it. Earlier, root printed that file's contents as the
  // library folder; now neither is read.
  struct Row {
    const char* name;
    std::function<void(const fs::path& link, const fs::path& secret)> plant;
    std::optional<std::string> read;
  };
  const Row rows[] = {
      {"a link to a root-only file",
       [](const fs::path& link, const fs::path& secret) { fs::create_symlink(secret, link); },
       std::nullopt},
      {"a hard link to it",
       [](const fs::path& link, const fs::path& secret) { fs::create_hard_link(secret, link); },
       std::nullopt},
      {"the user's own file",
       [](const fs::path& link, const fs::path&) {
         testing_support::write_file(link, "/Users/Shared/Sounds");
         own_by_nobody(link);
       },
       "/Users/Shared/Sounds"},
      // Read with root's rights, the link on the way led into a folder only root may enter.
      {"a file of the user's own name in a folder only root may enter, through a link on the way",
       [](const fs::path& link, const fs::path& secret) {
         const fs::path kept = secret.parent_path() / "kept";
         fs::create_directories(kept);
         testing_support::write_file(kept / "LinkOSX", "/private/root's secret");
         own_by_nobody(kept / "LinkOSX");
         fs::permissions(secret.parent_path(), fs::perms::owner_all);
         fs::remove(link.parent_path());
         fs::create_directory_symlink(kept, link.parent_path());
       },
       std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The user reaches their own home.
    TempDir dir{testing_support::Reach::anyone};
    const nlohmann::json seen = in_namespace([&] {
      const fs::path home = dir / "home";
      const fs::path link = testing_support::link_file_under(home);
      fs::create_directories(link.parent_path());
      for (fs::path p = link.parent_path(); p != dir.path(); p = p.parent_path()) own_by_nobody(p);
      const fs::path secret = dir / "root-only/secret";
      fs::create_directories(secret.parent_path());
      testing_support::write_file(secret, "/private/root's secret");
      fs::permissions(secret, fs::perms::owner_read);
      row.plant(link, secret);
      check(setenv("HOME", home.c_str(), 1) == 0, "setenv");
      check(unsetenv("SUDO_USER") == 0, "unsetenv");
      const auto read = harmoloom::read_link_file(kInfo);
      return nlohmann::json{{"error", read ? "" : read.error()},
                            {"read", read && *read ? nlohmann::json(**read) : nlohmann::json()}};
    });
    ASSERT_TRUE(seen.contains("read")) << seen.dump();
    EXPECT_EQ(seen.at("error"), "");
    if (row.read) {
      EXPECT_EQ(seen.at("read"), *row.read);
    } else {
      EXPECT_TRUE(seen.at("read").is_null()) << seen.at("read");
    }
  }
}
