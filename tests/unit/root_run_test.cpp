// Runs of the root side's plan, in-process over temporary folders: an install, another of fewer
// formats, the removal, and the plan's own form.
#include "engine/root/root_run.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "crafted_payload.hpp"
#include "emulation/zip_directory.hpp"
#include "engine/digest.hpp"
#include "engine/install_record.hpp"
#include "engine/product.hpp"
#include "engine/root/root_plan.hpp"
#include "platform/child_process.hpp"
#include "platform/tools.hpp"
#include "seven_zip.hpp"
#include "test_support.hpp"
#include "zip_builder.hpp"

namespace fs = std::filesystem;
using harmoloom::ErrorKind;
using harmoloom::PluginFormat;
using harmoloom::root::RootAction;
using harmoloom::root::RootPlan;
using testing_support::read_file;
using testing_support::TempDir;

namespace {

// Builds the plan the tests share: the record goes to root/record, each format's bundle to
// root/plugins/<key>. record_digest keeps its default, so a test that removes must set it from the
// record on disk before its plan is accepted.
RootPlan plan_in(const fs::path& root, RootAction action, std::vector<PluginFormat> formats) {
  RootPlan plan;
  plan.action = action;
  // The id becomes part of the staging folder's name, as in ".<bundle>.incoming-7"; the large-file
  // test spells that name out, so a change here must be made there too.
  plan.id = "7";
  plan.record = (root / "record/install-record.json").string();
  plan.lock_wait_seconds = 0;
  for (const auto format : formats) {
    plan.bundles.push_back(
        {format, (root / "plugins" / std::string(harmoloom::format_key(format))).string()});
  }
  return plan;
}

// Gives the value a removal's record_digest must carry: the SHA-256 of the record's present bytes,
// or kNoRecord when there is no file to hash.
std::string digest_of_file(const fs::path& p) {
  return fs::exists(p) ? harmoloom::sha256_hex(read_file(p))
                       : std::string(harmoloom::root::kNoRecord);
}

// Reads the record back and checks the installed bundles against it, giving one "<format> <state>"
// string a bundle, such as "vst3 intact", in the order verify_installed reports them. Tests
// compare whole vectors, so that order counts.
std::vector<std::string> states(const fs::path& record) {
  auto read = harmoloom::read_trusted_install_record(record);
  std::vector<std::string> out;
  // Both layers must hold before the double dereference below: the read may fail, or succeed with
  // no record in it. Either way a plain phrase comes back, so a failed comparison shows the cause
  // instead of crashing.
  if (!read || !*read) return {"no sound record"};
  for (const auto& s : harmoloom::verify_installed(**read))
    out.push_back(s.format + " " + std::string(harmoloom::bundle_state_name(s.state)));
  return out;
}

}  // namespace

// A good plan must survive the trip through arguments unchanged; then each row spoils one argument
// of that same list, so a refusal can only come from that argument.
TEST(RootPlan, TravelsAsArgumentsAndNothingOutOfFormPasses) {
  RootPlan plan = plan_in("/Library", RootAction::install, {PluginFormat::Vst3, PluginFormat::Aax});
  // 64 characters is the length of a SHA-256 in hex: 32 bytes, two digits each.
  plan.record_digest = std::string(64, 'a');
  const auto args = harmoloom::root::plan_arguments(plan);
  // The views point into the strings of args, so args must stay alive and unchanged while they are
  // read.
  std::vector<std::string_view> views(args.begin(), args.end());
  auto read = harmoloom::root::read_plan_arguments(views);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, plan);
  struct Row {
    const char* name;
    // Index into the argument list: 0 action, 1 scope, 2 id, 3 record, 4 digest, 5 wait, then the
    // first bundle's format at 6 and its folder at 7. Reordering plan_arguments means renumbering
    // the rows.
    std::size_t at;
    std::string value;
  };
  // Some values are nearly right on purpose: "1s" begins with a digit, so a parser that stopped at
  // the first other character would take it as 1, and "/a/../b" is absolute yet still refused.
  const Row rows[] = {{"an unknown action", 0, "remove"},
                      {"an unknown scope", 1, "everyone"},
                      {"an id with a blank", 2, "7 8"},
                      {"a relative record", 3, "record.json"},
                      {"a record with ..", 3, "/a/../b"},
                      {"a digest of another form", 4, "abc"},
                      {"a wait that is no number", 5, "1s"},
                      {"an unknown format", 6, "clap2"},
                      {"a folder with a trailing slash", 7, "/Library/VST3/"},
                      {"a folder that is not UTF-8", 7, "/Library/\xff"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh copy for each row, so that faults don't add up and hide which one was refused.
    auto changed = args;
    changed[row.at] = row.value;
    std::vector<std::string_view> v(changed.begin(), changed.end());
    auto refused = harmoloom::root::read_plan_arguments(v);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::bad_input);
  }
  // Without its last argument the list breaks off inside the final bundle, and a plan cut short
  // must be refused, not read as a smaller one.
  views.pop_back();
  EXPECT_FALSE(harmoloom::root::read_plan_arguments(views));
}

// Follows one folder through its life: a full install, an install of VST3 alone, a removal refused
// for a stale digest, then the same removal with the right one. Each step relies on the state the
// one before left.
TEST(RootRun, InstallsKeepsWhatItLeavesAloneAndRemovesByTheRecordItSaw) {
  if (geteuid() != 0) GTEST_SKIP() << "the root side makes every copy root's";
  const TempDir dir;
  const fs::path record = dir / "record/install-record.json";
  // Every format the payload holds.
  std::vector<PluginFormat> all;
  // Built in the payload's order, the same order the plan lists its formats in, because states()
  // is compared element by element.
  std::vector<std::string> intact;
  for (const auto& format : harmoloom::payload_formats()) {
    all.push_back(format.format);
    intact.push_back(std::string(format.key) + " intact");
  }
  ASSERT_TRUE(harmoloom::root::run_plan(plan_in(dir.path(), RootAction::install, all)));
  EXPECT_EQ(states(record), intact);
  // Fewer formats, from a plan made before the record changed: the others stay as the record
  // now there names them.
  auto fewer = plan_in(dir.path(), RootAction::install, {PluginFormat::Vst3});
  // A second id keeps this run's temporary names apart from those of the first.
  fewer.id = "8";
  ASSERT_TRUE(harmoloom::root::run_plan(fewer));
  // The record still names every format, not just the one planned: an install merges into the
  // record rather than replacing it.
  EXPECT_EQ(states(record), intact);
  EXPECT_TRUE(testing_support::temporary_names_in(dir / "plugins/vst3").empty());

  // A removal planned from another record than the one there removes nothing.
  auto removal = plan_in(dir.path(), RootAction::uninstall, all);
  // The plan still has the default digest, which doesn't match the record now on disk. An install
  // got through with that default above; a removal doesn't.
  auto stale = harmoloom::root::run_plan(removal);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().kind, ErrorKind::busy);
  EXPECT_NE(stale.error().find("try again"), std::string::npos);
  EXPECT_EQ(states(record).size(), all.size());
  // Taken only now, after the second install, as that run may have rewritten the record.
  removal.record_digest = digest_of_file(record);
  ASSERT_TRUE(harmoloom::root::run_plan(removal));
  EXPECT_FALSE(fs::exists(record));
  for (const auto format : all) {
    const std::string f(harmoloom::format_key(format));
    // The format's folder itself must outlive the removal: is_empty throws on a missing path, so
    // this demands a folder that exists and holds nothing.
    EXPECT_TRUE(fs::is_empty(dir / "plugins" / f)) << f;
  }
}

// The hook raises SIGTERM at a named point inside run_plan. Before any swap the run must undo its
// work and fail; once a swap is done it must finish the rest, so that bundles and record never
// disagree.
TEST(RootRun, ASignalStopsItBeforeTheFirstSwapOrWaitsUntilTheLast) {
  if (geteuid() != 0) GTEST_SKIP() << "the root side makes every copy root's";
  struct Row {
    std::string point;
    bool installed;
  };
  // VST3 comes first in the plan. The first point falls after unpacking, the second after the
  // check, and the third when VST3 is in place but AudioUnit still has to follow.
  const Row rows[] = {{"unpacked " + testing_support::bundle_name(PluginFormat::AudioUnit), false},
                      {"checked", false},
                      {"swapped " + testing_support::bundle_name(PluginFormat::Vst3), true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.point);
    const TempDir dir;
    harmoloom::root::RootHooks hooks;
    hooks.at = [&](std::string_view point) {
      // Sent to the test's own process, so run_plan has to have SIGTERM in hand by then: its
      // default action would end the whole test program.
      if (point == row.point) ::kill(::getpid(), SIGTERM);
    };
    auto done = harmoloom::root::run_plan(
        plan_in(dir.path(), RootAction::install, {PluginFormat::Vst3, PluginFormat::AudioUnit}),
        hooks);
    EXPECT_EQ(bool(done), row.installed) << (done ? "" : done.error());
    EXPECT_EQ(fs::exists(dir / "record/install-record.json"), row.installed);
    EXPECT_EQ(
        fs::exists(dir / "plugins/au" / testing_support::bundle_name(PluginFormat::AudioUnit)),
        row.installed);
    // Staging leftovers must be gone in both outcomes, not only after a successful install.
    EXPECT_TRUE(testing_support::temporary_names_in(dir / "plugins/vst3").empty());
    EXPECT_TRUE(testing_support::temporary_names_in(dir / "plugins/au").empty());
    if (!row.installed) {
      EXPECT_EQ(done.error().kind, ErrorKind::copy_failed);
      EXPECT_EQ(done.error(),
                "The installation was stopped (signal TERM) before anything was changed: the "
                "installed version is kept.");
    }
  }
}

TEST(RootRun, APayloadOfTwentyThousandFilesInstallsVerifiesRepairsAndUninstalls) {
  if (geteuid() != 0) GTEST_SKIP() << "the root side makes every copy root's";
  // A maker's presets and resources: its record holds far more than the reader once took
  // (225 bytes a file), and must still read back.
  const TempDir dir;
  const fs::path stage = dir / "stage";
  fs::create_directories(
      stage / (testing_support::bundle_name(harmoloom::PluginFormat::Vst3) + "/Contents/MacOS"));
  testing_support::write_file(stage / (testing_support::bundle_name(harmoloom::PluginFormat::Vst3) +
                                       "/Contents/MacOS/Harmoloom"),
                              "code");
  // 20 folders of 1000 files make 20,000 presets. Each holds its own number as text, so 123.preset
  // contains "123", which the repair is checked against below.
  for (int folder = 0; folder < 20; ++folder) {
    const fs::path presets =
        stage /
        (testing_support::bundle_name(harmoloom::PluginFormat::Vst3) + "/Contents/Resources") /
        ("Bank " + std::to_string(folder));
    fs::create_directories(presets);
    for (int i = 0; i < 1000; ++i)
      testing_support::write_file(presets / (std::to_string(i) + ".preset"), std::to_string(i));
  }
  const fs::path record = dir / "record/install-record.json";
  auto plan = plan_in(dir.path(), RootAction::install, {PluginFormat::Vst3});
  ASSERT_TRUE(testing_support::run_crafted(plan, stage));
  // 4u << 20 is 4,194,304 bytes, about 210 for each file. It proves the record really is large, so
  // that reading it back below means something.
  EXPECT_GT(fs::file_size(record), 4u << 20);
  EXPECT_EQ(states(record), std::vector<std::string>{"vst3 intact"});

  // Damaged, found so, and repaired by installing again.
  const fs::path one =
      dir / ("plugins/vst3/" + testing_support::bundle_name(harmoloom::PluginFormat::Vst3) +
             "/Contents/Resources/Bank 7/123.preset");
  testing_support::write_file(one, "changed");
  // One changed file among 20,000 is enough to turn the whole bundle's state, while the record
  // itself still reads as sound.
  EXPECT_EQ(states(record), std::vector<std::string>{"vst3 differs"});
  plan.id = "8";
  ASSERT_TRUE(testing_support::run_crafted(plan, stage));
  EXPECT_EQ(states(record), std::vector<std::string>{"vst3 intact"});
  EXPECT_EQ(read_file(one), "123");

  auto removal = plan_in(dir.path(), RootAction::uninstall, {PluginFormat::Vst3});
  // Hashed after the repair, so the removal names the record as the second install left it.
  removal.record_digest = digest_of_file(record);
  ASSERT_TRUE(harmoloom::root::run_plan(removal));
  EXPECT_FALSE(fs::exists(record));
  EXPECT_TRUE(fs::is_empty(dir / "plugins/vst3"));
}

TEST(RootRun, ALargeStoredFileIsComparedWithThePayloadAndAnyChangeToItsCopyIsFound) {
  if (geteuid() != 0) GTEST_SKIP() << "the root side makes every copy root's";
  // Sample content as makers ship it: a large file stored as it is, whose copy is compared with
  // the payload's bytes rather than hashed again.
  const TempDir dir;
  const fs::path stage = dir / "stage";
  const std::string name = testing_support::bundle_name(PluginFormat::Vst3);
  fs::create_directories(stage / (name + "/Contents/MacOS"));
  fs::create_directories(stage / (name + "/Contents/Resources"));
  testing_support::write_file(stage / (name + "/Contents/MacOS/Harmoloom"), "code");
  std::string sample(3 << 20, '\0');
  // The pattern repeats every 251 bytes (0, 131, 11, 142, ...). As 251 is odd, it never lines up
  // with power-of-two blocks, so a block skipped or compared at the wrong offset would show.
  for (std::size_t i = 0; i < sample.size(); ++i) sample[i] = static_cast<char>(i * 131 % 251);
  testing_support::write_file(stage / (name + "/Contents/Resources/sample.wav"), sample);
  struct Row {
    const char* name;
    std::function<void(std::string&)> change;  // of the copy's bytes, once unpacked
  };
  // The first two rows flip one bit and keep the size at 3,145,728 bytes, at the ends where a
  // comparison by blocks could slip; the last two change only the length, by one byte either way.
  const Row rows[] = {
      {"its last byte", [](std::string& s) { s.back() ^= 1; }},
      {"its first byte", [](std::string& s) { s.front() ^= 1; }},
      {"a byte more", [](std::string& s) { s.push_back('x'); }},
      {"a byte less", [](std::string& s) { s.pop_back(); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto plan = plan_in(dir.path(), RootAction::install, {PluginFormat::Vst3});
    harmoloom::root::RootHooks hooks;
    hooks.at = [&](std::string_view point) {
      // Acts between unpacking and checking, the only moment when the copy can differ from the
      // payload without the run having caused it.
      if (point != "unpacked " + name) return;
      // The copy is still in the hidden staging folder beside its destination; the 7 is the id set
      // by plan_in.
      const fs::path copy = dir / ("plugins/vst3/." + name + ".incoming-7/" + name +
                                   "/Contents/Resources/sample.wav");
      std::string bytes = read_file(copy);
      row.change(bytes);
      testing_support::write_file(copy, bytes);
    };
    const auto refused =
        testing_support::run_crafted(plan, stage, hooks, testing_support::Packing::stored);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::copy_failed);
    EXPECT_NE(refused.error().find("(first at Contents/Resources/sample.wav)"), std::string::npos)
        << refused.error();
    EXPECT_FALSE(fs::exists(dir / "record/install-record.json"));
    // A refused run leaves nothing behind, which also lets the next row, and the good install at
    // the end, reuse the same folder and id.
    EXPECT_TRUE(fs::is_empty(dir / "plugins/vst3"));
  }
  // Unchanged, it installs, and verifies as the payload's.
  const auto plan = plan_in(dir.path(), RootAction::install, {PluginFormat::Vst3});
  ASSERT_TRUE(testing_support::run_crafted(plan, stage, {}, testing_support::Packing::stored));
  EXPECT_EQ(states(dir / "record/install-record.json"), std::vector<std::string>{"vst3 intact"});
  EXPECT_EQ(read_file(dir / ("plugins/vst3/" + name + "/Contents/Resources/sample.wav")), sample);
}

// Packs the same tree twice, installs from the Deflate64 archive and checks against a list made
// from the Deflate one, so the two methods must yield identical trees.
TEST(RootRun, ADeflate64PayloadInstallsAsOneMadeWithDeflate) {
  if (geteuid() != 0) GTEST_SKIP() << "the root side makes every copy root's";
  // As a Mac may write it: each bundle's Deflate64 entries go into its own archive byte for byte,
  // and unpack to what the payload's list, taken from the Deflate one, says.
  const TempDir dir;
  const auto src = dir / "src";
  std::string executable;
  // Multiples of 7919, one a line, come to well over 64 KiB, so the text is longer than the window
  // of either method.
  for (int i = 0; i < 40000; ++i) executable += std::to_string(i * 7919) + "\n";
  // The formats this build's payload holds: a bundle of another format has no name the record
  // would accept.
  std::vector<PluginFormat> formats;
  std::vector<std::string> bundles;
  for (const auto& info : harmoloom::payload_formats()) {
    // formats and bundles grow together and are paired by index in the checks at the end.
    formats.push_back(info.format);
    bundles.push_back(testing_support::bundle_name(info.format));
  }
  for (const auto& bundle : bundles) {
    fs::create_directories(src / bundle / "Contents/MacOS");
    // The bundle's name at the end makes each executable unique, so contents swapped between
    // formats would be noticed.
    testing_support::write_file(src / bundle / testing_support::bundle_executable(),
                                executable + bundle);
    fs::permissions(src / bundle / testing_support::bundle_executable(), fs::perms(0755));
    testing_support::write_file(src / bundle / "Contents/Info.plist",
                                "<plist>" + bundle + "</plist>");
  }
  const auto deflate64 = testing_support::seven_zip(src, bundles, {"-mm=Deflate64"});
  const auto deflate = testing_support::seven_zip(src, bundles, {"-mm=Deflate"});
  // Confirms that the archive really uses Deflate64; otherwise the test could pass without
  // touching that method.
  ASSERT_EQ(testing_support::zip_entry(deflate64,
                                       bundles.back() + "/" + testing_support::bundle_executable())
                .method,
            emulation::kMethodDeflate64);
  // The list as the build writes it: each bundle as the unpacking tool makes it.
  fs::create_directories(dir / "listed");
  testing_support::write_file(dir / "deflate.zip", std::string(deflate.begin(), deflate.end()));
  platform::ChildCommand unpack;
  unpack.argv = {platform::ditto_path(), "-xk", (dir / "deflate.zip").string(),
                 (dir / "listed").string()};
  const auto unpacked = platform::run_child(unpack);
  ASSERT_TRUE(unpacked && unpacked->status == 0);
  harmoloom::PayloadManifest manifest;
  for (const auto& bundle : bundles) {
    for (const auto& e : harmoloom::digest_tree(dir / "listed" / bundle).entries)
      manifest[bundle].entries.push_back({e, true});
  }
  const auto plan = plan_in(dir.path(), RootAction::install, formats);
  auto done = harmoloom::root::run_plan(plan, {}, deflate64, manifest);
  ASSERT_TRUE(done) << done.error();
  std::vector<std::string> intact;
  for (std::size_t i = 0; i < formats.size(); ++i) {
    const std::string key(harmoloom::format_key(formats[i]));
    intact.push_back(key + " intact");
    // Compared with the source text itself, not only with the list, so an error common to the list
    // and the installed copy would still be found.
    EXPECT_EQ(read_file(dir / "plugins" / key / bundles[i] / testing_support::bundle_executable()),
              executable + bundles[i]);
  }
  EXPECT_EQ(states(dir / "record/install-record.json"), intact);
}

TEST(RootRun, TheUnpackingToolsOwnWordsAreKeptAsUtf8) {
  if (geteuid() != 0) GTEST_SKIP() << "the root side makes every copy root's";
  const TempDir dir;
  const std::string vst3 = testing_support::bundle_name(PluginFormat::Vst3);
  const auto zip =
      testing_support::make_zip({{vst3 + "/../bad\xff", testing_support::ZipEntry::kFile, "x"}});
  harmoloom::PayloadManifest manifest;
  // Lists just the bundle's top folder, enough for the payload to count as holding VST3, so the
  // run reaches the unpacking that is meant to fail.
  manifest[vst3].entries.push_back({{".", harmoloom::EntryType::directory, 0755, {}}, true});
  const auto plan = plan_in(dir.path(), RootAction::install, {PluginFormat::Vst3});
  auto refused = harmoloom::root::run_plan(plan, {}, zip, manifest);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::copy_failed);
  // Bytes of the tool's message that are not UTF-8 arrive as U+FFFD.
  EXPECT_TRUE(refused.error().starts_with("Could not unpack " + vst3 + " at " +
                                          (dir / "plugins/vst3").string() + ": ditto: " + vst3 +
                                          "/../bad\xEF\xBF\xBD: "))
      << refused.error();
  EXPECT_TRUE(fs::is_empty(dir / "plugins/vst3"));
  EXPECT_FALSE(fs::exists(dir / "record/install-record.json"));
}

TEST(RootRun, AFormatPlannedThatThePayloadLacksIsRefusedBeforeAnythingIsWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "the root side makes every copy root's";
  // A payload of one bundle, a plan of that and another format: never one installed and the
  // other reported done without a bundle.
  const TempDir dir;
  const fs::path stage = dir / "stage";
  const PluginFormat held = harmoloom::payload_formats().front().format;
  // Ends as the last known format other than the held one; the test needs at least two known
  // formats, or lacking would stay equal to held.
  PluginFormat lacking = held;
  for (const auto& f : harmoloom::plugin_formats())
    if (f.format != held) lacking = f.format;
  const fs::path bundle = stage / testing_support::bundle_name(held);
  fs::create_directories(bundle / "Contents/MacOS");
  testing_support::write_file(bundle / testing_support::bundle_executable(), "code");
  // The held format is planned first, so a run that installed bundles one by one before noticing
  // the gap would leave it behind and fail the checks below.
  const auto refused = testing_support::run_crafted(
      plan_in(dir.path(), RootAction::install, {held, lacking}), stage);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::damaged_payload);
  EXPECT_NE(refused.error().find("has no "), std::string::npos) << refused.error();
  EXPECT_FALSE(fs::exists(dir / "record/install-record.json"));
  for (const auto format : {held, lacking}) {
    const fs::path folder = dir / "plugins" / std::string(harmoloom::format_key(format));
    // Either outcome is fine, a folder never made or one left empty; existence is tested first
    // because is_empty throws on a missing path.
    EXPECT_TRUE(!fs::exists(folder) || fs::is_empty(folder)) << folder;
  }
}
