// Whole install requests against temporary folders: what each failure leaves on disk, provoked
// by real faults, and real installs through the stand-in tools and the statement runner.
#include "engine/install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "elevation/runners.hpp"
#include "engine/elevation.hpp"
#include "engine/install_record.hpp"
#include "engine/payload.hpp"
#include "engine/product.hpp"
#include "shell/event_loop.hpp"
#include "test_support.hpp"
#include "window/main_thread_script.hpp"

namespace fs = std::filesystem;
using harmoloom::BundleState;
using harmoloom::InstallOptions;
using harmoloom::Result;
using testing_support::read_file;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// The window's road: the elevated command runs on the main thread.
harmoloom::Elevate window_elevation(const shell::AppHandle& app) {
  // Tests that go this road hand it a loop that has already quit, so an install that tried to
  // elevate would come back as a failure instead of waiting for a main thread that is not there.
  return harmoloom::elevate_on_main_thread(app, testing_support::product().product);
}

// Members are built in the order declared, so root exists before the paths derived from it. They
// are destroyed in reverse, so the environment guards go before the folder they point into.
class Install : public ::testing::Test {
 public:
  TempDir root;
  fs::path home = root / "home";
  fs::path tmp = root / "tmp";
  fs::path link = testing_support::link_file_under(home);
  fs::path record = testing_support::record_under(root.path());
  // HOME decides where the link file goes. With it inside root, an install writes to link and
  // leaves the real home of whoever runs the tests alone.
  ScopedEnv home_env{"HOME", home.string()};
  ScopedEnv tmp_env{"TMPDIR", tmp.string()};

  // Both folders must exist before a test body runs: staging_left() calls fs::is_empty, which
  // throws when the path is missing.
  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(tmp);
  }

  // The record path is handed over explicitly, so that the install record lands under root, where
  // the tests read, damage and delete it.
  Result<> install(const InstallOptions& options) {
    return testing_support::install_as_the_application_does(options, record);
  }

  // Nothing is staged in the caller's temporary folder, whatever the outcome.
  bool staging_left() const { return !fs::is_empty(tmp); }
};

std::string executable(const fs::path& bundle) {
  return read_file(bundle / testing_support::bundle_executable());
}

}  // namespace

// Asked for a format its payload does not hold, the install would copy nothing for it and report
// success: it is refused before anything is written, and no prompt is shown.
TEST_F(Install, AFormatThePayloadLacksIsRefusedBeforeAnythingIsWritten) {
  const auto& info = harmoloom::product_info();
  ASSERT_TRUE(info);
  // Counts the formats really tried. When the payload holds them all, the loop below checks
  // nothing, and the test is reported as skipped instead of passed.
  std::size_t lacking = 0;
  for (const auto& format : harmoloom::plugin_formats()) {
    if (harmoloom::payload_holds(format.format)) continue;
    ++lacking;
    SCOPED_TRACE(std::string(format.key));
    const fs::path library = root / "Sounds";
    InstallOptions options{library.string()};
    options.destination(format.format) = (root / "Plug-Ins").string();
    // Every format the payload does hold gets a folder as well, so the lacking format is the only
    // thing wrong with the request and one bad choice must refuse the whole of it.
    for (const auto& held : harmoloom::payload_formats()) {
      options.destination(held.format) = (root / held.key).string();
    }
    // The loop has quit, so an attempt to show a prompt would bring back a different error from
    // the sentence compared below.
    auto loop = shell::EventLoop::create();
    loop->quit();
    auto result =
        harmoloom::install_plugins_impl(window_elevation(shell::AppHandle(loop)), options, record);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "This installer has no " + std::string(format.long_label) +
                                  " version of " + info->product + ".");
    // The library folder, the link file and the staging area are the three places an install could
    // have touched by now. Each is looked at, because the refusal has to come before the first of
    // them.
    EXPECT_FALSE(fs::exists(library));
    EXPECT_FALSE(fs::exists(link));
    EXPECT_FALSE(staging_left());
  }
  if (lacking == 0) GTEST_SKIP() << "the payload holds every format";
}

TEST_F(Install, NoFormatStillUnpacksAndRecordsButCopiesNothing) {
  const fs::path library = root / "Sounds/Harmoloom";
  // A loop that has already ended refuses every script, so success shows that none was run.
  auto loop = shell::EventLoop::create();
  loop->quit();
  // Only the library path is given, so all three format destinations stay empty and there is
  // nothing for an elevated command to do.
  auto result =
      harmoloom::install_plugins_impl(window_elevation(shell::AppHandle(loop)), {library.string()});
  ASSERT_TRUE(result) << result.error();
  // Neither Sounds nor the folder inside it existed, so the install has to make the missing
  // parents too.
  EXPECT_TRUE(fs::is_directory(library));
  EXPECT_EQ(read_file(link), library.string());
  EXPECT_FALSE(staging_left());
}

TEST_F(Install, EmptyLibraryPathCreatesNothingAndIsRecorded) {
  auto loop = shell::EventLoop::create();
  loop->quit();
  // An empty path is a valid request, not an error. It is passed on to the link file as it stands,
  // and an empty link file is later read as no folder recorded.
  ASSERT_TRUE(harmoloom::install_plugins_impl(window_elevation(shell::AppHandle(loop)), {""}));
  EXPECT_EQ(read_file(link), "");
}

// The two flags in the table follow the order of the steps: the library folder is made first, then
// the home is looked up and the link file written. A fault in the first step leaves nothing, and a
// fault in a later one leaves the library folder behind without a link file.
TEST_F(Install, FailuresLeaveWhatTheirStepLeaves) {
  write_file(root / "plain-file", "not a folder");
  // arrange plants the fault after the folders have been reset. The last three fields are the
  // exact message and what must be on disk afterwards.
  struct Case {
    const char* name;
    std::function<void(Install&)> arrange;
    InstallOptions options;
    std::string error;
    bool library_made;
    bool link_written;
  };
  // One path serves several cases, so it has to be removed before each pass. Otherwise the folder
  // made by "home unset" would satisfy library_made for the case after it.
  const fs::path library = root / "lib";
  const Case cases[] = {
      {"library under a file",
       [](Install&) {},
       {(root / "plain-file/sub").string()},
       "Could not create library directory: Not a directory (os error 20)",
       false,
       false},
      {"home unset",
       [](Install&) { unsetenv("HOME"); },
       {library.string()},
       "Could not determine home directory of the current user.",
       true,
       false},
      {"folder where the link file belongs",
       [](Install& t) { fs::create_directories(t.link); },
       {library.string()},
       "Could not write LinkOSX file: Is a directory (os error 21)",
       true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Root without HOME writes the link file for its user, or none, and installs (the fault
    // table's rows of root and homes); the case holds for everyone else.
    if (geteuid() == 0 && std::string_view(c.name) == "home unset") continue;
    // Clears whatever an earlier pass left under the home, then makes it again empty, so that each
    // case starts from the state SetUp gives.
    fs::remove_all(home);
    fs::create_directories(home);
    fs::remove_all(library);
    // Set before arrange runs, so that the unsetenv of "home unset" acts on top of it. The guard
    // ends with the pass, and the change does not reach the next case.
    ScopedEnv restore_home("HOME", home.string());
    ScopedEnv restore_tmp("TMPDIR", tmp.string());
    // Has to follow the reset above: the folder planted at the link file's place lies inside home
    // and would be deleted with it.
    c.arrange(*this);
    auto result = install(c.options);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(fs::exists(library), c.library_made);
    // Asks for a regular file, not mere existence: the last case puts a folder at this very path,
    // which fs::exists would count as a written link file.
    EXPECT_EQ(fs::is_regular_file(link), c.link_written);
    EXPECT_FALSE(staging_left());
  }
}

TEST_F(Install, TheCallersTemporaryFolderIsNeitherNeededNorTouched) {
  // Nothing is staged for root: a temporary folder that does not exist stays so.
  const fs::path deep_tmp = root / "not/yet/there";
  // Shadows the fixture's TMPDIR until the end of this test with a path of which no part exists
  // yet.
  ScopedEnv tmpdir("TMPDIR", deep_tmp.string());
  ASSERT_TRUE(install({(root / "lib").string()}));
  // Looks at the topmost missing folder, so that even a partly made "not/yet" would be noticed.
  EXPECT_FALSE(fs::exists(root / "not"));
}

TEST_F(Install, CopiesChosenBundlesAndCleansUp) {
  if (geteuid() != 0) GTEST_SKIP() << "the elevated copy runs without a prompt only as root";
  const fs::path vst3 = root / "Plug-Ins/VST3", au = root / "Plug-Ins/Components";
  // The fields are, in order, the library, VST3, Audio Unit and AAX folders. An empty optional
  // leaves that format out.
  auto result = install({(root / "lib").string(), vst3.string(), au.string(), std::nullopt});
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(
      executable(vst3 / testing_support::bundle_name(harmoloom::PluginFormat::Vst3)).empty());
  EXPECT_FALSE(
      executable(au / testing_support::bundle_name(harmoloom::PluginFormat::AudioUnit)).empty());
  // A "._" file beside the bundle would be a metadata companion unpacked as an ordinary file
  // instead of being taken into the bundle it describes.
  EXPECT_FALSE(
      fs::exists(au / ("._" + testing_support::bundle_name(harmoloom::PluginFormat::AudioUnit))));
  EXPECT_FALSE(fs::exists(root / "Plug-Ins/AAX"));
  struct stat st;
  ASSERT_EQ(stat((vst3 / ((testing_support::bundle_name(harmoloom::PluginFormat::Vst3) + "/") +
                          testing_support::bundle_executable()))
                     .c_str(),
                 &st),
            0);
  // The mask keeps the setuid, setgid and sticky bits in the comparison: a file left at 04755
  // would fail here, while a mask of 0777 would let it pass as 0755.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_FALSE(staging_left());
}

TEST_F(Install, FailingCopyKeepsTheLinkFileAndRemovesStaging) {
  if (geteuid() != 0) GTEST_SKIP() << "the elevated copy runs without a prompt only as root";
  // A regular file stands where a parent folder is needed, so plain-file/VST3 cannot be made even
  // by root.
  write_file(root / "plain-file", "x");
  auto result = install({(root / "lib").string(), (root / "plain-file/VST3").string()});
  ASSERT_FALSE(result);
  // Told before the password is asked: the same check root makes on its way to the folder.
  EXPECT_EQ(result.error(), "The folder " + (root / "plain-file/VST3").string() +
                                " cannot be used: " + (root / "plain-file").string() +
                                " is not a folder.");
  // The link file is written before the plug-in folders are dealt with, and a failure there does
  // not take it back.
  EXPECT_EQ(read_file(link), (root / "lib").string());
  EXPECT_FALSE(staging_left());
}

TEST_F(Install, FailingUnpackIsReportedWithTheToolsOwnWords) {
  if (geteuid() != 0) GTEST_SKIP() << "the root side unpacks only as root";
  // A plug-in folder with room for the bundle's archive but not for what it unpacks to: its bytes
  // would pass the install's own check of free space, its files run out (the root, the private
  // folder, the archive, one more).
  const fs::path small = root / "VST3";
  fs::create_directories(small);
  // The work answers with a number instead of asserting: 0 is success, and 10 to 15 each name the
  // check that failed, so the status printed at the end tells where it stopped.
  int status = testing_support::in_private_mount_namespace([&]() -> int {
    // 64 << 20 is 67,108,864 bytes, with room for 4 files. The limit on files is the one the
    // unpacking runs into.
    if (!testing_support::mount_small_tmpfs(small, 64 << 20, 4)) return 10;
    // Must come after the mount, since it sets the mode of the mounted root and not of the folder
    // underneath. 0755 leaves writing to the owner alone.
    fs::permissions(small, fs::perms(0755));
    auto result = harmoloom::install_plugins_impl(harmoloom::elevate_as_root(),
                                                  {(root / "lib").string(), small.string()},
                                                  root / "record/install-record.json");
    if (result) return 11;
    // The tool's own words, and what the disk then says: no room is left.
    if (!result.error().starts_with("Could not unpack " +
                                    testing_support::bundle_name(harmoloom::PluginFormat::Vst3) +
                                    " at " + small.string() + " (ditto: ") ||
        !result.error().ends_with("): No space left on device (os error 28)"))
      return 12;
    // The kind is checked besides the text, so that code which acts on a full disk need not
    // compare messages.
    if (result.error().kind != harmoloom::ErrorKind::no_space) return 13;
    // The private folder and the archive were placed in the destination itself, so an empty folder
    // shows that the failed unpacking cleared both away.
    if (!fs::is_empty(small)) return 14;
    return read_file(link) == (root / "lib").string() ? 0 : 15;
  });
  EXPECT_EQ(status, 0);
}

TEST_F(Install, RequestsInSequenceAndAtOnceEachUseTheirOwnStaging) {
  auto loop = shell::EventLoop::create();
  loop->quit();
  shell::AppHandle app(loop);
  // No format is asked for in any of the four requests, so none needs the ended loop. What they
  // share is the temporary folder, the home and its link file.
  ASSERT_TRUE(harmoloom::install_plugins_impl(window_elevation(app), {(root / "a").string()}));
  ASSERT_TRUE(harmoloom::install_plugins_impl(window_elevation(app), {(root / "b").string()}));
  // Each thread assigns its own result, and neither is read until both threads have been joined,
  // so no lock is needed.
  Result<> first, second;
  std::thread t1([&] {
    first = harmoloom::install_plugins_impl(window_elevation(app), {(root / "c").string()});
  });
  std::thread t2([&] {
    second = harmoloom::install_plugins_impl(window_elevation(app), {(root / "d").string()});
  });
  // Both threads write the same link file, and whether it ends up naming c or d depends on timing.
  // The test therefore checks the results and the staging, not the link file's content.
  t1.join();
  t2.join();
  EXPECT_TRUE(first) << first.error();
  EXPECT_TRUE(second) << second.error();
  EXPECT_FALSE(staging_left());
}

namespace {

// Adds complete installs of all three formats to the fixture, with what is needed to compare the
// record with the files. Its tests run the real elevated commands, hence the need for root.
class InstallAndRemove : public Install {
 public:
  // The blanks and the apostrophe are deliberate test data: a path put into a command without
  // proper quoting would break on them.
  fs::path plugins = root / "Plug-Ins of Mo's";
  fs::path vst3 = plugins / "VST3", au = plugins / "Components", aax = plugins / "AAX";
  fs::path library = root / "Sounds";
  InstallOptions all{library.string(), vst3.string(), au.string(), aax.string()};

  void SetUp() override {
    // The base class makes home and tmp, so it runs first. A skip raised in SetUp keeps the test
    // body from running at all.
    Install::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "the elevated command runs without a prompt only as root";
    // Written for the three formats of the sample's payload.
    SKIP_UNLESS_PAYLOAD_HOLDS(harmoloom::PluginFormat::Vst3, harmoloom::PluginFormat::AudioUnit,
                              harmoloom::PluginFormat::Aax);
  }

  // Uses EXPECT and not ASSERT, because the fatal form can only be used in a function returning
  // void. After a failed read the list comes back empty, and the caller's comparison fails as
  // well.
  std::vector<std::pair<std::string, std::string>> recorded_bundles() {
    auto read = harmoloom::read_install_record(record);
    EXPECT_TRUE(read) << read.error();
    std::vector<std::pair<std::string, std::string>> out;
    // Two questions in one: whether the read succeeded, and whether there is a record at all. A
    // missing record is an empty optional, not an error.
    if (read && *read) {
      for (const auto& b : (*read)->bundles) out.emplace_back(b.format, b.path);
    }
    // Sorted by format and then path, so that expected lists can be written as aax, au, vst3
    // whatever order the record keeps.
    std::sort(out.begin(), out.end());
    return out;
  }
};

}  // namespace

TEST_F(InstallAndRemove, AGoodInstallLeavesARecordThatMatchesTheInstalledFiles) {
  ASSERT_TRUE(install(all));
  auto read = harmoloom::read_install_record(record);
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(*read);
  EXPECT_EQ((*read)->product, "Harmoloom");
  EXPECT_EQ((*read)->version, harmoloom::installer_version());
  const std::vector<std::pair<std::string, std::string>> every = {
      {"aax", (aax / testing_support::bundle_name(harmoloom::PluginFormat::Aax)).string()},
      {"au", (au / testing_support::bundle_name(harmoloom::PluginFormat::AudioUnit)).string()},
      {"vst3", (vst3 / testing_support::bundle_name(harmoloom::PluginFormat::Vst3)).string()}};
  EXPECT_EQ(recorded_bundles(), every);
  // Holds the installed files against the record just read. The first differing path is printed,
  // which tells more than the state alone.
  for (const auto& state : harmoloom::verify_installed(**read)) {
    EXPECT_EQ(state.state, BundleState::State::intact)
        << state.path << " " << state.firstDifference;
  }
  for (const auto& folder : {vst3, au, aax, record.parent_path()}) {
    EXPECT_EQ(testing_support::temporary_names_in(folder), std::vector<std::string>{}) << folder;
  }
  // The record is the administrator's, readable by everyone.
  struct stat st;
  ASSERT_EQ(stat(record.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // An update of the Audio Unit alone keeps what the record says of the other two.
  ASSERT_TRUE(install({library.string(), std::nullopt, au.string(), std::nullopt}));
  EXPECT_EQ(recorded_bundles(), every);
  // A file the record does not know is enough to make a bundle differ, although every recorded
  // file is unchanged.
  write_file(vst3 / (testing_support::bundle_name(harmoloom::PluginFormat::Vst3) +
                     "/Contents/Resources/extra"),
             "x");
  auto verified = harmoloom::verify_installation(record);
  ASSERT_TRUE(verified && *verified);
  for (const auto& state : (*verified)->bundles) {
    SCOPED_TRACE(state.format);
    EXPECT_EQ(state.state,
              state.format == "vst3" ? BundleState::State::differs : BundleState::State::intact);
    // The difference is given relative to the bundle, and is empty for a bundle that is intact.
    EXPECT_EQ(state.firstDifference, state.format == "vst3" ? "Contents/Resources/extra" : "");
  }

  // A failed update changes neither the bundles nor the record.
  const std::string before = read_file(record);
  write_file(root / "plain-file", "x");
  // The VST3 folder is usable and only the Audio Unit's is not, so this shows that one bad
  // destination stops the whole request before the good one is touched.
  ASSERT_FALSE(
      install({library.string(), vst3.string(), (root / "plain-file/AU").string(), std::nullopt}));
  EXPECT_EQ(read_file(record), before);
  // The extra file planted above doubles as a marker: had the VST3 been replaced, the fresh copy
  // would not contain it.
  EXPECT_TRUE(fs::exists(vst3 / (testing_support::bundle_name(harmoloom::PluginFormat::Vst3) +
                                 "/Contents/Resources/extra")));
}

TEST_F(InstallAndRemove, AnInstallOfFewerFormatsPutsBackWhatAnInterruptedRunLeftBesideTheOthers) {
  ASSERT_TRUE(install(all));
  // As a run cut short leaves them: the Audio Unit moved aside, a copy half made beside the AAX.
  fs::rename(au / testing_support::bundle_name(harmoloom::PluginFormat::AudioUnit),
             au / ("." + testing_support::bundle_name(harmoloom::PluginFormat::AudioUnit) +
                   ".outgoing-9"));
  // The finished AAX bundle is still in place beside this fragment, so the fragment has to be
  // dropped. The Audio Unit has no finished bundle left, so its moved-aside copy has to be put
  // back.
  fs::create_directories(aax / ("." + testing_support::bundle_name(harmoloom::PluginFormat::Aax) +
                                ".incoming-9/Contents"));
  // Asks for VST3 alone, so the other two folders can be known only from the earlier record.
  ASSERT_TRUE(install({library.string(), vst3.string(), std::nullopt, std::nullopt}));
  for (const auto& folder : {vst3, au, aax}) {
    EXPECT_EQ(testing_support::temporary_names_in(folder), std::vector<std::string>{}) << folder;
  }
  // The record still lists all three, so an intact Audio Unit here means that the copy moved aside
  // came back whole under its own name.
  auto verified = harmoloom::verify_installation(record);
  ASSERT_TRUE(verified && *verified);
  for (const auto& state : (*verified)->bundles) {
    EXPECT_EQ(state.state, BundleState::State::intact) << state.path;
  }
}

TEST_F(InstallAndRemove, DestinationsAreUsedAndRecordedInTheirPlainForm) {
  // The AAX folder does not exist in this test, so the system could not follow "AAX/.." as
  // written. The path has to be reduced to plugins/VST3 before it is used.
  const std::string roundabout = (plugins / "AAX/../VST3/./").string();
  ASSERT_TRUE(install({library.string(), roundabout, std::nullopt, std::nullopt}));
  EXPECT_TRUE(fs::exists(
      vst3 / (testing_support::bundle_name(harmoloom::PluginFormat::Vst3) + "/Contents")));
  const std::vector<std::pair<std::string, std::string>> recorded = {
      {"vst3", (vst3 / testing_support::bundle_name(harmoloom::PluginFormat::Vst3)).string()}};
  EXPECT_EQ(recorded_bundles(), recorded);
  // Every later command reads the record as it was written.
  auto verified = harmoloom::verify_installation(record);
  ASSERT_TRUE(verified) << verified.error();
  ASSERT_TRUE(*verified);
  EXPECT_EQ((*verified)->bundles.at(0).state, BundleState::State::intact);
  // Removal is asked for with the same roundabout spelling, which must lead to the same bundle.
  auto removed = harmoloom::uninstall_plugins_impl(harmoloom::elevate_as_root(),
                                                   {library.string(), roundabout}, record);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_FALSE(fs::exists(vst3 / testing_support::bundle_name(harmoloom::PluginFormat::Vst3)));
}

TEST_F(InstallAndRemove, AFolderWhoseNameIsNotUtf8IsRefusedBeforeAnythingIsWritten) {
  // The bytes 0xff and 0xfe occur nowhere in valid UTF-8, so the name cannot be written faithfully
  // as text in the record.
  const fs::path odd = plugins / "VST3\xff\xfe";
  bool asked = false;
  // Stands in for the prompt: it notes that it was called and reports success. If the refusal were
  // missing, the request would go through and asked would give it away.
  const harmoloom::Elevate count = [&](const harmoloom::RootCall&, harmoloom::ElevationPurpose) {
    asked = true;
    return Result<>();
  };
  for (const bool removal : {false, true}) {
    SCOPED_TRACE(removal ? "uninstall" : "install");
    const InstallOptions options{library.string(), odd.string(), std::nullopt, std::nullopt};
    auto done = removal ? harmoloom::uninstall_plugins_impl(count, options, record)
                        : harmoloom::install_plugins_impl(count, options, record);
    ASSERT_FALSE(done);
    // Each of the two unreadable bytes is shown as one replacement character, EF BF BD, so the
    // message is itself valid UTF-8.
    EXPECT_EQ(done.error(), "The folder " + (plugins / "VST3\xEF\xBF\xBD\xEF\xBF\xBD").string() +
                                " cannot be used: its name is not valid UTF-8.");
    EXPECT_EQ(done.error().kind, harmoloom::ErrorKind::bad_input);
  }
  EXPECT_FALSE(asked);
  EXPECT_FALSE(fs::exists(library));
  EXPECT_FALSE(fs::exists(odd));
}

TEST_F(InstallAndRemove, UninstallRemovesWhatTheRecordNamesAndKeepsTheRest) {
  ASSERT_TRUE(install(all));
  // Neighbours of three kinds: another bundle, a leftover of an interrupted run and a user's own
  // file. Only the leftover carries our bundle's name, and it alone should go.
  fs::create_directories(vst3 / "Other.vst3");
  fs::create_directories(
      vst3 / ("." + testing_support::bundle_name(harmoloom::PluginFormat::Vst3) + ".outgoing-5"));
  write_file(au / "notes.txt", "mine");
  // The record names all three; the request's folders play no part.
  auto removed =
      harmoloom::uninstall_plugins_impl(harmoloom::elevate_as_root(), {library.string()}, record);
  ASSERT_TRUE(removed) << removed.error();
  // Equal to the end iterator means an empty folder. The folder itself must still be there, since
  // opening a missing one throws.
  EXPECT_EQ(fs::directory_iterator(aax), fs::directory_iterator());
  EXPECT_TRUE(fs::exists(vst3 / "Other.vst3"));
  EXPECT_FALSE(fs::exists(vst3 / testing_support::bundle_name(harmoloom::PluginFormat::Vst3)));
  EXPECT_FALSE(fs::exists(
      vst3 / ("." + testing_support::bundle_name(harmoloom::PluginFormat::Vst3) + ".outgoing-5")));
  EXPECT_TRUE(fs::exists(au / "notes.txt"));
  EXPECT_FALSE(fs::exists(au / testing_support::bundle_name(harmoloom::PluginFormat::AudioUnit)));
  EXPECT_FALSE(fs::exists(record));
  // The library folder and the link file that names it are outside what an uninstall removes.
  EXPECT_TRUE(fs::is_directory(library));
  EXPECT_EQ(read_file(link), library.string());

  // Nothing left to remove: no prompt at all.
  bool asked = false;
  const harmoloom::Elevate count = [&](const harmoloom::RootCall&, harmoloom::ElevationPurpose) {
    asked = true;
    return Result<>();
  };
  // The request names all three folders, yet there is neither a record nor a bundle in them, and
  // having nothing to do counts as success.
  EXPECT_TRUE(harmoloom::uninstall_plugins_impl(count, all, record));
  EXPECT_FALSE(asked);
}

// With no usable record the removal falls back on the folders in the request, so only bundles
// found there can go.
TEST_F(InstallAndRemove, WithoutASoundRecordUninstallRemovesWhatTheCheckFinds) {
  struct Case {
    const char* name;
    std::optional<std::string> record_text;  // nothing: no record
  };
  // The damaged text is JSON cut off before its closing brace, so it cannot be parsed at all.
  const Case cases[] = {{"no record", std::nullopt}, {"a damaged record", "{\"bundles\": 3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Installed afresh in every pass, because the pass before has removed two of the three
    // bundles.
    ASSERT_TRUE(install(all));
    // The install has just written a good record. It must go first, or the "no record" case would
    // be testing a sound one.
    fs::remove(record);
    if (c.record_text) write_file(record, *c.record_text);
    // Only the formats the request names.
    std::string prompt_purpose;
    // Notes the purpose and then passes the command on, so the removal really takes place. The
    // text stays empty if no elevation is asked for.
    const harmoloom::Elevate elevate = [&](const harmoloom::RootCall& command,
                                           harmoloom::ElevationPurpose purpose) {
      prompt_purpose = purpose == harmoloom::ElevationPurpose::remove ? "remove" : "install";
      return harmoloom::elevate_as_root()(command, purpose);
    };
    auto removed = harmoloom::uninstall_plugins_impl(
        elevate, {library.string(), vst3.string(), au.string()}, record);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(prompt_purpose, "remove");
    EXPECT_FALSE(fs::exists(vst3 / testing_support::bundle_name(harmoloom::PluginFormat::Vst3)));
    EXPECT_FALSE(fs::exists(au / testing_support::bundle_name(harmoloom::PluginFormat::AudioUnit)));
    // The AAX folder is not in the request and no record can point to it, so its bundle stays.
    EXPECT_TRUE(fs::exists(aax / testing_support::bundle_name(harmoloom::PluginFormat::Aax)));
    // In the second case this shows that the damaged record is removed along with the bundles.
    EXPECT_FALSE(fs::exists(record));
  }
}
