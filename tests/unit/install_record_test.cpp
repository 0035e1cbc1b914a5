// The install record: the canonical walk and its digest, the record's careful reading, and
// verification of installed bundles against it, on real trees in temporary folders.
#include "engine/install_record.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>

#include "engine/digest.hpp"
#include "engine/product.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using harmoloom::BundleState;
using harmoloom::InstallRecord;
using harmoloom::PluginFormat;
using testing_support::TempDir;
using testing_support::write_file;

// The payload's last format (AAX in the sample's), for the cases of a format besides VST3.
const harmoloom::FormatInfo& other_format() { return harmoloom::payload_formats().back(); }
// Copied before main runs, and used for both record keys and file names. other_format() takes the
// last element, so payload_formats() must not be empty.
const std::string kOtherKey(other_format().key);
const std::string kOther = testing_support::bundle_name(other_format().format);

// A bundle shaped like the payload's, small.
void make_bundle(const fs::path& b) {
  fs::create_directories(b / "Contents/MacOS");
  fs::create_directories(b / "Contents/Resources/en.lproj");
  write_file(b / testing_support::bundle_executable(), "executable bytes");
  // Set outright, as a newly written file does not get execute bits by itself and the walk test
  // expects exactly 0755.
  fs::permissions(b / testing_support::bundle_executable(), fs::perms(0755));
  write_file(b / "Contents/Info.plist", "<plist/>");
  write_file(b / "Contents/Resources/en.lproj/InfoPlist.strings", "strings");
  // '-' (0x2D) sorts before '/' (0x2F), so sorting whole paths as plain text would put this file
  // ahead of everything inside Resources. The walk must not do that.
  write_file(b / "Contents/Resources-notes", "a name that sorts between folder and its children");
  // The target is relative to the link's own folder, so it leads to Contents/Info.plist. The walk
  // records this text and not the file behind it.
  fs::create_symlink("../Info.plist", b / "Contents/Resources/Info.link");
}

// Each bundle is digested as it stands at the moment of the call, so a test must build its record
// before it changes the tree. The fixed time keeps the written text the same from run to run.
InstallRecord record_of(const std::vector<std::pair<std::string, fs::path>>& bundles) {
  InstallRecord record{"Harmoloom", "1.0.1", "2025-06-11T09:30:00Z", {}};
  for (const auto& [format, path] : bundles) {
    auto bundle = harmoloom::record_bundle(format, path.string(), path);
    // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
    EXPECT_TRUE(bundle) << bundle.error();
    record.bundles.push_back(*bundle);
  }
  return record;
}

TEST(Digest, TheWalkIsCanonicalAndCoversWhatABundleIs) {
  TempDir dir;
  const fs::path b = dir / testing_support::bundle_name(PluginFormat::Vst3);
  make_bundle(b);
  // The entries come in one flat list, with "." for the bundle itself and the other paths relative
  // to it. The indexes used below depend on the exact order checked next.
  const auto walk = harmoloom::digest_tree(b);
  std::vector<std::string> paths;
  for (const auto& e : walk.entries) paths.push_back(e.path);
  // Depth first, names in byte order: a folder's children come before a sibling that sorts after
  // the folder's name but before its children's paths ("Resources-notes" vs "Resources/...").
  EXPECT_EQ(paths,
            (std::vector<std::string>{".", "Contents", "Contents/Info.plist", "Contents/MacOS",
                                      testing_support::bundle_executable(), "Contents/Resources",
                                      "Contents/Resources/Info.link", "Contents/Resources/en.lproj",
                                      "Contents/Resources/en.lproj/InfoPlist.strings",
                                      "Contents/Resources-notes"}));
  // Comparing neighbours is enough: with a strict order, if each path is less than the next, the
  // whole list is sorted and holds no path twice. The pair
  // "Contents/Resources/en.lproj/InfoPlist.strings" and "Contents/Resources-notes" is the one a
  // plain text comparison would get wrong.
  for (std::size_t i = 1; i < paths.size(); ++i) {
    EXPECT_TRUE(harmoloom::walk_order_less(paths[i - 1], paths[i]))
        << paths[i - 1] << " " << paths[i];
  }
  // The expected value comes from another program, so a mistake in the engine's own hashing cannot
  // confirm itself. printf %s adds no line break that would change the hash, and the first 64
  // characters of sha256sum's output are the hex digest, before the file name.
  EXPECT_EQ(walk.entries[4].detail,  // SHA-256 of "executable bytes"
            testing_support::run_command({"sh", "-c", "printf %s 'executable bytes' | sha256sum"})
                .out.substr(0, 64));
  EXPECT_EQ(walk.entries[4].mode, 0755u);
  // For a link the same detail field holds the target's text, where a file has its content's hash.
  EXPECT_EQ(walk.entries[6].type, harmoloom::EntryType::link);
  EXPECT_EQ(walk.entries[6].detail, "../Info.plist");
  EXPECT_TRUE(walk.unreadable_reason.empty());
  // The digest can be worked out again from the entries alone. That is what lets a reader check a
  // record against itself without the bundle at hand.
  EXPECT_EQ(walk.digest, harmoloom::digest_of_entries(walk.entries));
  // A folder that does not exist gives an empty walk, not an exception.
  EXPECT_TRUE(harmoloom::digest_tree(dir / "absent").entries.empty());
}

TEST(VerifyInstalled, NamesTheFirstPathThatDiffers) {
  // first is a path inside the bundle, "." for the bundle itself, and empty when there is no
  // difference to name: when it is intact or missing altogether.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    BundleState::State state;
    std::string first;
  };
  const Case cases[] = {
      {"untouched", [](const fs::path&) {}, BundleState::State::intact, ""},
      {"an extended attribute is not content",
       [](const fs::path& b) {
         // The length 1 leaves out the terminating zero, and flag 0 creates or replaces the
         // attribute. The "user." prefix is the namespace Linux leaves to ordinary programs. A
         // failed ASSERT here leaves only the lambda, and the loop goes on to its checks.
         ASSERT_EQ(lsetxattr(b.c_str(), "user.com.apple.quarantine", "q", 1, 0), 0);
       },
       BundleState::State::intact, ""},
      {"the executable's bytes",
       [](const fs::path& b) {
         // One letter changes and the length stays at 16 bytes, so comparing sizes would miss it.
         write_file(b / testing_support::bundle_executable(), "executable bytez");
       },
       BundleState::State::differs, testing_support::bundle_executable()},
      {"a mode",
       [](const fs::path& b) { fs::permissions(b / "Contents/Info.plist", fs::perms(0600)); },
       BundleState::State::differs, "Contents/Info.plist"},
      {"the bundle's own mode", [](const fs::path& b) { fs::permissions(b, fs::perms(0700)); },
       BundleState::State::differs, "."},
      {"a link's target",
       [](const fs::path& b) {
         // A symbolic link cannot be pointed elsewhere in place, so it is removed and made again.
         // The new target does not exist, which does not matter, as targets are compared as text.
         fs::remove(b / "Contents/Resources/Info.link");
         fs::create_symlink("../Other.plist", b / "Contents/Resources/Info.link");
       },
       BundleState::State::differs, "Contents/Resources/Info.link"},
      {"a file gone",
       [](const fs::path& b) { fs::remove(b / "Contents/Resources/en.lproj/InfoPlist.strings"); },
       BundleState::State::differs, "Contents/Resources/en.lproj/InfoPlist.strings"},
      {"a file added", [](const fs::path& b) { write_file(b / "Contents/MacOS/Extra", "x"); },
       BundleState::State::differs, "Contents/MacOS/Extra"},
      {"a folder where a file was",
       [](const fs::path& b) {
         // The path stays and only its type changes, so comparing the lists of names would find
         // nothing.
         fs::remove(b / "Contents/Info.plist");
         fs::create_directory(b / "Contents/Info.plist");
       },
       BundleState::State::differs, "Contents/Info.plist"},
      {"two changes: the earlier in walk order",
       [](const fs::path& b) {
         // The file later in walk order is changed first, so the answer must follow the walk and
         // not the time of the changes. Resources-notes comes after everything inside Resources,
         // hence the strings file is named.
         write_file(b / "Contents/Resources-notes", "changed");
         write_file(b / "Contents/Resources/en.lproj/InfoPlist.strings", "changed");
       },
       BundleState::State::differs, "Contents/Resources/en.lproj/InfoPlist.strings"},
      {"the bundle gone", [](const fs::path& b) { fs::remove_all(b); }, BundleState::State::missing,
       ""},
      {"a dangling link in its place",
       [](const fs::path& b) {
         // A check that follows links would find nothing at the end of this one and report the
         // bundle missing. The link itself has to be looked at, and it differs at "." because a
         // folder was recorded there.
         fs::remove_all(b);
         fs::create_symlink("/nowhere", b);
       },
       BundleState::State::differs, "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Two bundles, of which only the second is changed. The first must stay intact in each case,
    // which shows that a difference in one bundle does not spill into another.
    const fs::path vst3 = dir / "VST3" / testing_support::bundle_name(PluginFormat::Vst3),
                   au = dir / "Components" / testing_support::bundle_name(PluginFormat::AudioUnit);
    make_bundle(vst3);
    make_bundle(au);
    // Taken before the change; the other way round, the record would describe the changed bundle
    // and find it intact.
    const auto record = record_of({{"vst3", vst3}, {"au", au}});
    c.change(au);
    const auto states = harmoloom::verify_installed(record);
    // One state for each recorded bundle, in the record's order, even when the bundle is gone. The
    // indexes below rely on that.
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].state, BundleState::State::intact);
    EXPECT_EQ(states[1].format, "au");
    EXPECT_EQ(states[1].path, au.string());
    EXPECT_EQ(states[1].state, c.state);
    EXPECT_EQ(states[1].firstDifference, c.first);
  }
}

TEST(InstallRecordFile, WrittenTextReadsBackAndAbsenceIsNoRecord) {
  TempDir dir;
  const fs::path b = dir / kOther;
  make_bundle(b);
  const auto record = record_of({{kOtherKey, b}});
  write_file(dir / "install-record.json", harmoloom::install_record_text(record));
  auto read = harmoloom::read_install_record(dir / "install-record.json");
  ASSERT_TRUE(read) << read.error();
  // Two questions in turn: the result says whether reading succeeded, and the optional inside it
  // whether there was a record at all.
  ASSERT_TRUE(*read);
  EXPECT_EQ((*read)->product, "Harmoloom");
  EXPECT_EQ((*read)->version, "1.0.1");
  EXPECT_EQ((*read)->installedAt, "2025-06-11T09:30:00Z");
  ASSERT_EQ((*read)->bundles.size(), 1u);
  EXPECT_EQ((*read)->bundles[0].path, b.string());
  EXPECT_EQ((*read)->bundles[0].entries, record.bundles[0].entries);

  // The second path goes through Info.plist, which is a file, so the system reports "not a
  // directory" instead of "no such file". Both must count as no record and not as damage.
  for (const fs::path& absent : {dir / "none.json", dir / kOther / "Contents/Info.plist/x"}) {
    auto none = harmoloom::read_install_record(absent);
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none);
  }
  // 1749634200 is 20250 days of 86400 seconds, which reach 2025-06-11, plus 34200 seconds, or 9.5
  // hours: 09:30:00.
  EXPECT_EQ(harmoloom::utc_timestamp(
                std::chrono::system_clock::time_point(std::chrono::seconds(1749634200))),
            "2025-06-11T09:30:00Z");
}

TEST(InstallRecordFile, DamageIsRefusedWithItsReason) {
  TempDir dir;
  const fs::path b = dir / testing_support::bundle_name(PluginFormat::Vst3);
  make_bundle(b);
  // Starts from the text the writer really produces, so each case below is a sound record with one
  // thing wrong.
  const nlohmann::json good =
      nlohmann::json::parse(harmoloom::install_record_text(record_of({{"vst3", b}})));
  // Works on a fresh copy each time, so no case sees another's change, and good stays sound for
  // the cases that use it directly.
  auto with = [&](const std::function<void(nlohmann::json&)>& change) {
    nlohmann::json j = good;
    change(j);
    return j.dump();
  };
  // The return type is spelled out because a plain lambda would return a copy, and the edits would
  // then be lost without a sign.
  auto first_bundle = [](nlohmann::json& j) -> nlohmann::json& { return j["bundles"][0]; };
  struct Case {
    const char* name;
    std::string text;
    std::string reason;
  };
  // Reasons count bundles and entries from one, the JSON from zero: taking "sha256" from
  // entries[2] is reported as entry 3. Some changes would upset the digest too, such as a mode out
  // of range, yet the more exact reason is expected, so the digest must not be what is reported
  // first. A mode of 0777 is valid in itself, and there only the digest can tell.
  const Case cases[] = {
      {"empty", "", "it is not valid JSON"},
      {"cut short", good.dump().substr(0, good.dump().size() / 2), "it is not valid JSON"},
      {"a list", "[]", "it is not a JSON object"},
      {"no product", with([](auto& j) { j.erase("product"); }), "it has no text \"product\""},
      {"version a number", with([](auto& j) { j["version"] = 1; }), "it has no text \"version\""},
      {"bundles not a list", with([](auto& j) { j["bundles"] = "all"; }),
       "it has no \"bundles\" list"},
      {"unknown format", with([&](auto& j) { first_bundle(j)["format"] = "dll"; }),
       "bundle 1 has an unknown format \"dll\""},
      {"a relative path", with([&](auto& j) { first_bundle(j)["path"] = "VST3/Harmoloom.vst3"; }),
       "bundle 1 names \"VST3/Harmoloom.vst3\", which is not a vst3 bundle's path"},
      {"the root", with([&](auto& j) { first_bundle(j)["path"] = "/"; }),
       "bundle 1 names \"/\", which is not a vst3 bundle's path"},
      {"a folder of another kind", with([&](auto& j) { first_bundle(j)["path"] = "/Library"; }),
       "bundle 1 names \"/Library\", which is not a vst3 bundle's path"},
      {"climbing out",
       with([&](auto& j) { first_bundle(j)["path"] = "/Library/../Harmoloom.vst3"; }),
       "bundle 1 names \"/Library/../Harmoloom.vst3\", which is not a vst3 bundle's path"},
      {"only the suffix", with([&](auto& j) { first_bundle(j)["path"] = "/Library/.vst3"; }),
       "bundle 1 names \"/Library/.vst3\", which is not a vst3 bundle's path"},
      {"a trailing slash, which reaches through a link",
       with([&](auto& j) { first_bundle(j)["path"] = "/Library/Harmoloom.vst3/"; }),
       "bundle 1 names \"/Library/Harmoloom.vst3/\", which is not a vst3 bundle's path"},
      {"an empty component",
       with([&](auto& j) { first_bundle(j)["path"] = "/Library//Harmoloom.vst3"; }),
       "bundle 1 names \"/Library//Harmoloom.vst3\", which is not a vst3 bundle's path"},
      {"another vendor's bundle of the format",
       with([&](auto& j) { first_bundle(j)["path"] = "/Library/Other.vst3"; }),
       "bundle 1 names \"/Library/Other.vst3\", which is not a vst3 bundle's path"},
      {"our bundle's name in another format's place",
       with([&](auto& j) { first_bundle(j)["path"] = "/Library/Harmoloom.component"; }),
       "bundle 1 names \"/Library/Harmoloom.component\", which is not a vst3 bundle's path"},
      {"digest not hex", with([&](auto& j) { first_bundle(j)["digest"] = std::string(64, 'g'); }),
       "bundle 1 has no valid \"digest\""},
      {"an entry changed under its digest",
       with([&](auto& j) { first_bundle(j)["entries"][2]["mode"] = 0777; }),
       "bundle 1 does not match its digest"},
      {"entries out of order", with([&](auto& j) {
         // These are "Contents" and "Contents/Info.plist", so a child now comes before its parent.
         // Order has to be reported ahead of the digest, which the swap may break as well.
         std::swap(first_bundle(j)["entries"][1], first_bundle(j)["entries"][2]);
       }),
       "bundle 1 lists its entries out of order"},
      {"no entries", with([&](auto& j) { first_bundle(j)["entries"] = nlohmann::json::array(); }),
       "bundle 1 has no \"entries\""},
      {"mode out of range", with([&](auto& j) { first_bundle(j)["entries"][0]["mode"] = 070000; }),
       "bundle 1 entry 1 has no valid \"mode\""},
      {"a file without its digest",
       with([&](auto& j) { first_bundle(j)["entries"][2].erase("sha256"); }),
       "bundle 1 entry 3 has no text \"sha256\""},
      {"a format twice", with([&](auto& j) { j["bundles"].push_back(j["bundles"][0]); }),
       "bundle 2 repeats the format vst3"},
  };
  const fs::path path = dir / "install-record.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path, c.text);
    auto read = harmoloom::read_install_record(path);
    ASSERT_FALSE(read);
    // The whole message is compared, path included, since it is what names the damaged record and
    // the reason for refusing it.
    EXPECT_EQ(read.error(), "The install record " + path.string() + " is damaged: " + c.reason);
  }
  fs::remove(path);
  // A folder at the record's path is damage and not absence: something is there, but it cannot be
  // a record.
  fs::create_directory(path);
  auto folder = harmoloom::read_install_record(path);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(),
            "The install record " + path.string() + " is damaged: it is not a file");
}

TEST(InstallRecordFile, OnlyAFileIsRead) {
  TempDir dir;
  const fs::path b = dir / testing_support::bundle_name(PluginFormat::Vst3);
  make_bundle(b);
  // The link's target is a sound record, so only the link itself can be the cause of the refusal.
  write_file(dir / "elsewhere.json", harmoloom::install_record_text(record_of({{"vst3", b}})));
  const fs::path path = dir / "install-record.json";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string reason;
  };
  const Case cases[] = {
      {"a link to a sound record", [&] { fs::create_symlink(dir / "elsewhere.json", path); },
       "it is a symbolic link"},
      // Opened without waiting for a writer, it is told apart at once.
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }, "it is not a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    // Both readers must give the same reason. Run by an ordinary user, the folder is not root's
    // either, so the trusted reader has to report the kind of file before it reports ownership.
    for (const bool trusted : {false, true}) {
      auto read = trusted ? harmoloom::read_trusted_install_record(path)
                          : harmoloom::read_install_record(path);
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), "The install record " + path.string() + " is damaged: " + c.reason);
      EXPECT_EQ(read.error().kind, harmoloom::ErrorKind::record_damaged);
    }
    // Removes the link and not its target, and frees the path: mkfifo in the next case fails if
    // anything is already there.
    fs::remove(path);
  }
}

TEST(InstallRecordFile, TrustedOnlyWhenTheRecordAndItsFolderAreRootsAlone) {
  // Only root may give a file to another user, and only root's files can pass the first check, so
  // nothing here could be tested without it.
  if (geteuid() != 0) GTEST_SKIP() << "records of other owners need root";
  TempDir dir;
  const fs::path folder = dir / "Harmoloom", path = folder / "install-record.json";
  fs::create_directories(folder);
  // Set outright, here and on the record, so that the umask of whoever runs the test cannot decide
  // the result.
  fs::permissions(folder, fs::perms(0755));
  const fs::path b = dir / testing_support::bundle_name(PluginFormat::Vst3);
  make_bundle(b);
  write_file(path, harmoloom::install_record_text(record_of({{"vst3", b}})));
  fs::permissions(path, fs::perms(0644));
  // The unchanged setup must be accepted first; otherwise the refusals below might come from the
  // setup and not from the change under test.
  auto sound = harmoloom::read_trusted_install_record(path);
  ASSERT_TRUE(sound && *sound) << (sound ? "no record" : sound.error());

  const std::string untrusted = "The install record " + path.string() +
                                " is damaged: it or its folder is not the administrator's alone";
  // undo puts back exactly what change altered, so each case starts from the accepted state and
  // tests one condition alone.
  struct Case {
    const char* name;
    std::function<void()> change, undo;
  };
  // The user id 65534 matters only in not being root's 0. Reading by others is allowed, as 0644
  // passes; writing is not, as 0664 fails. The folder counts as much as the file, because whoever
  // can write to a folder can put another file in the record's place, whatever the old one's owner
  // and mode.
  const Case cases[] = {
      {"the record owned by another user", [&] { ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0); },
       [&] { ASSERT_EQ(chown(path.c_str(), 0, 0), 0); }},
      {"the record writable by its group", [&] { fs::permissions(path, fs::perms(0664)); },
       [&] { fs::permissions(path, fs::perms(0644)); }},
      {"the folder writable by anyone", [&] { fs::permissions(folder, fs::perms(0777)); },
       [&] { fs::permissions(folder, fs::perms(0755)); }},
      {"the folder owned by another user",
       [&] { ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0); },
       [&] { ASSERT_EQ(chown(folder.c_str(), 0, 0), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    auto read = harmoloom::read_trusted_install_record(path);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), untrusted);
    EXPECT_EQ(read.error().kind, harmoloom::ErrorKind::record_damaged);
    // Reading to report on it, as verify does, still works.
    auto plain = harmoloom::read_install_record(path);
    EXPECT_TRUE(plain && *plain);
    // Must come after both reads, since the plain one is meant to succeed while the change is
    // still in force.
    c.undo();
  }
}

TEST(InstallRecordFile, VerificationAnswer) {
  TempDir dir;
  const fs::path vst3 = dir / testing_support::bundle_name(PluginFormat::Vst3), aax = dir / kOther;
  make_bundle(vst3);
  make_bundle(aax);
  const fs::path path = dir / "install-record.json";
  write_file(path, harmoloom::install_record_text(record_of({{"vst3", vst3}, {kOtherKey, aax}})));
  // Changed after the record was written, so this bundle must come out as differing while the VST3
  // one stays intact.
  write_file(aax / "Contents/Info.plist", "changed");
  auto verified = harmoloom::verify_installation(path);
  ASSERT_TRUE(verified) << verified.error();
  ASSERT_TRUE(*verified);
  // Parsed values are compared, so spacing and the order of keys do not matter, but the order of
  // the lists does. "formats" names what was recorded, including the bundle that now differs, and
  // "firstDifference" appears only for that bundle.
  EXPECT_EQ(
      harmoloom::verification_json(**verified),
      nlohmann::json::parse(
          R"({"product": "Harmoloom", "version": "1.0.1", "formats": ["vst3", ")" + kOtherKey +
          R"("],
              "bundles": [{"format": "vst3", "path": ")" +
          vst3.string() + R"(", "state": "intact"},
                          {"format": ")" +
          kOtherKey + R"(", "path": ")" + aax.string() + R"(", "state": "differs",
                           "firstDifference": "Contents/Info.plist"}]})"));
  // With no record the call still succeeds and holds nothing, so a caller can tell "never
  // recorded" from a record that is damaged.
  fs::remove(path);
  auto none = harmoloom::verify_installation(path);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
}

}  // namespace
