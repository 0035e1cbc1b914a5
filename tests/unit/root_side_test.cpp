// What runs as root, as functions over temporary folders: the check of the folders on the way to
// a destination, the settling and reading of a copy, the swap and its undo, the lock, and each
// bundle's own part of the payload.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "engine/digest.hpp"
#include "engine/payload.hpp"
#include "engine/root/bundle_archive.hpp"
#include "engine/root/root_lock.hpp"
#include "engine/root/swap.hpp"
#include "engine/root/tree_at.hpp"
#include "engine/root/trusted_folder.hpp"
#include "platform/child_process.hpp"
#include "platform/tools.hpp"
#include "platform/unique_fd.hpp"
#include "test_support.hpp"
#include "zip_builder.hpp"

namespace fs = std::filesystem;
using harmoloom::ErrorKind;
using harmoloom::root::TrustRule;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// The refusal texts in the table below spell out these two numbers, so the constants and the texts
// have to change together.
constexpr uid_t kOtherUser = 4242;
constexpr gid_t kOtherGroup = 4243;

// The rule for the user running the test: its own folders and its own group count as the
// administrator's, so the rule's every refusal can be shown without root.
TrustRule rule_of_this_user() { return {::getuid(), {::getgid()}}; }

// O_DIRECTORY makes the open fail on anything but a folder. A failed open is not reported here, so
// callers pass a folder that already exists.
platform::UniqueFd open_folder(const fs::path& p) {
  return platform::UniqueFd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Builds a small tree in which a walk meets an executable, a plain file and a link besides the
// folders. The path must be unused: creating the link throws when its name is taken.
void make_bundle(const fs::path& b, const std::string& code) {
  fs::create_directories(b / "Contents/MacOS");
  write_file(b / testing_support::bundle_executable(), code);
  fs::permissions(b / testing_support::bundle_executable(), fs::perms(0755));
  write_file(b / "Contents/Info.plist", "plist");
  // The target is relative to Contents, so a copied or moved bundle has a link that still leads
  // into its own MacOS folder.
  fs::create_symlink("MacOS/Harmoloom", b / "Contents/link");
}

// A command that could not be run and one that ended with a non-zero status are separate failures,
// so callers test both before they look at what was unpacked.
platform::OsResult<platform::ChildExit> unpack(const fs::path& zip, const fs::path& into) {
  platform::ChildCommand command;
  command.argv = {platform::ditto_path(), "-xk", zip.string(), into.string()};
  return platform::run_child(command);
}

}  // namespace

// Runs the opening and the check over one table: a row with an empty refusal must pass both, and a
// row with a text must be refused by both in the same words. Rows that give a folder away are
// passed over unless the effective user is root.
TEST(TrustedFolder, EachFolderOnTheWayMustBeTheTrustedOnesAlone) {
  const TempDir dir;
  const bool root = ::geteuid() == 0;
  struct Row {
    const char* name;
    std::function<void(const fs::path& base)> arrange;
    std::string target;       // relative to the base
    std::string refusal;      // a part of the text; empty: opened
    bool needs_root = false;  // arranging gives a folder to another user
  };
  // A refusal calls the destination "it" and a folder on the way by its name. With the target a/b,
  // a bad a gives "a is ..." and a bad b gives "it is ...", so the texts also show which folder
  // was blamed.
  const Row rows[] = {
      {"a sound chain, the missing folders made", [](const fs::path&) {}, "a/b/c", ""},
      {"a link on the way",
       [](const fs::path& b) {
         // The link leads to a real folder, so the refusal comes from its being a link and not
         // from a missing target.
         fs::create_directories(b / "elsewhere");
         fs::create_directory_symlink(b / "elsewhere", b / "a");
       },
       "a/b", "a is a symbolic link"},
      {"the destination itself a link",
       [](const fs::path& b) {
         fs::create_directories(b / "elsewhere");
         fs::create_directories(b / "a");
         fs::create_directory_symlink(b / "elsewhere", b / "a/b");
       },
       "a/b", "it is a symbolic link"},
      {"a file on the way", [](const fs::path& b) { write_file(b / "a", "x"); }, "a/b",
       "a is not a folder"},
      {"a folder every user may change",
       [](const fs::path& b) {
         fs::create_directories(b / "a/b");
         // The mode has no sticky bit, so another user could rename b away and put something else
         // in its place, though b itself is sound.
         fs::permissions(b / "a", fs::perms(0777));
       },
       "a/b", "a may be changed by every user"},
      {"a sticky folder on the way, as /tmp",
       [](const fs::path& b) {
         fs::create_directories(b / "a/b");
         // In a sticky folder an entry can be renamed or removed only by its owner, the folder's
         // owner or root. Other users therefore cannot replace b, and the way through a is
         // accepted.
         fs::permissions(b / "a", fs::perms(01777));
       },
       "a/b", ""},
      {"a sticky folder as the destination",
       [](const fs::path& b) {
         fs::create_directories(b / "a/b");
         // The sticky bit does not help at the destination: other users still could not replace
         // existing entries, but they could add their own beside them.
         fs::permissions(b / "a/b", fs::perms(01777));
       },
       "a/b", "it may be changed by every user"},
      {"a folder its own group may change",
       [](const fs::path& b) {
         fs::create_directories(b / "a");
         // This row and the next use the same mode, 0775. Here the group is one the rule accepts,
         // there it is 4243, so the group alone decides the outcome.
         fs::permissions(b / "a", fs::perms(0775));
       },
       "a", ""},
      {"a folder another group may change",
       [](const fs::path& b) {
         fs::create_directories(b / "a");
         fs::permissions(b / "a", fs::perms(0775));
         // An owner of -1 leaves the owner as it is, so the group is the one thing left to refuse.
         if (::chown((b / "a").c_str(), static_cast<uid_t>(-1), kOtherGroup) != 0)
           throw std::runtime_error("chown");
       },
       "a", "it may be changed by the group number 4243", true},
      {"a folder of another user",
       [](const fs::path& b) {
         fs::create_directories(b / "a/b");
         if (::chown((b / "a").c_str(), kOtherUser, kOtherGroup) != 0)
           throw std::runtime_error("chown");
       },
       "a/b", "a belongs to the user number 4242", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.needs_root && !root) continue;
    // Each row works in a folder named after it, so what one row arranges cannot reach another.
    // One name contains a slash and becomes two levels, which create_directories makes in one
    // call.
    const fs::path base = dir / row.name;
    fs::create_directories(base);
    row.arrange(base);
    const fs::path target = base / row.target;
    // The opening comes first because it makes the missing folders: in the first row the check
    // then sees a/b/c already there. The check of a path that does not exist yet is left to the
    // next test.
    auto opened = harmoloom::root::open_trusted_folder(target, rule_of_this_user());
    auto checked = harmoloom::root::check_trusted_folder(target, rule_of_this_user());
    if (row.refusal.empty()) {
      ASSERT_TRUE(opened) << opened.error();
      EXPECT_TRUE(checked) << checked.error();
      // Equal inode numbers show that the descriptor is that of the target itself and not of a
      // folder above it.
      struct stat by_fd, by_path;
      ASSERT_EQ(::fstat(opened->get(), &by_fd), 0);
      ASSERT_EQ(::stat(target.c_str(), &by_path), 0);
      EXPECT_EQ(by_fd.st_ino, by_path.st_ino);
      continue;
    }
    ASSERT_FALSE(opened);
    ASSERT_FALSE(checked);
    EXPECT_EQ(opened.error().kind, ErrorKind::no_rights) << opened.error();
    EXPECT_NE(opened.error().find("The folder " + target.string() + " cannot be used: "),
              std::string::npos)
        << opened.error();
    EXPECT_NE(opened.error().find(row.refusal), std::string::npos) << opened.error();
    // The check and the opening must agree to the letter, so that a refusal reads the same
    // whichever of the two finds it.
    EXPECT_EQ(checked.error(), opened.error());
  }
}

TEST(TrustedFolder, TheCheckBeforeThePromptChangesNothingAndTheDescriptorOutlivesARename) {
  const TempDir dir;
  const fs::path target = dir / "made/by/root";
  // Nothing below the temporary folder exists yet, and the check still succeeds: missing folders
  // are no reason to refuse.
  ASSERT_TRUE(harmoloom::root::check_trusted_folder(target, rule_of_this_user()));
  EXPECT_FALSE(fs::exists(dir / "made"));
  auto fd = harmoloom::root::open_trusted_folder(target, rule_of_this_user());
  ASSERT_TRUE(fd) << fd.error();
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0755));
  // Renamed and replaced by a link after the check: what goes through the descriptor still lands
  // in the folder that was checked.
  fs::create_directories(dir / "victim");
  // The descriptor stays with the folder it was opened on. After these two steps that folder is
  // made/moved/root, while the old path made/by leads into victim.
  fs::rename(dir / "made/by", dir / "made/moved");
  fs::create_directory_symlink(dir / "victim", dir / "made/by");
  ASSERT_EQ(::mkdirat(fd->get(), "written", 0700), 0);
  EXPECT_TRUE(fs::exists(dir / "made/moved/root/written"));
  EXPECT_TRUE(fs::is_empty(dir / "victim"));
}

// Changes a fresh copy in one way per row, settles and reads it, and compares the result with the
// walk of the untouched model. The path of the first difference must be the changed one, or there
// must be none where the settling repairs the change.
TEST(TreeAt, ASettledCopyReadsAsItsWalkAndEachDifferenceIsNamed) {
  const TempDir dir;
  make_bundle(dir / "model", "code");
  const auto expected = harmoloom::digest_tree(dir / "model").entries;
  struct Row {
    const char* name;
    std::function<void(const fs::path& copy)> change;
    std::string difference;  // empty: none
  };
  // "plisT" is as long as "plist", so the size cannot give that row away and the content has to be
  // read. The 0666 row shows that the settling leaves an ordinary mode as it finds it, to be
  // reported as a difference.
  const Row rows[] = {
      {"nothing", [](const fs::path&) {}, ""},
      {"a byte", [](const fs::path& c) { write_file(c / "Contents/Info.plist", "plisT"); },
       "Contents/Info.plist"},
      {"a file added", [](const fs::path& c) { write_file(c / "Contents/extra", "x"); },
       "Contents/extra"},
      {"a file gone", [](const fs::path& c) { fs::remove(c / "Contents/Info.plist"); },
       "Contents/Info.plist"},
      {"a mode",
       [](const fs::path& c) { fs::permissions(c / "Contents/Info.plist", fs::perms(0666)); },
       "Contents/Info.plist"},
      {"a link's target",
       [](const fs::path& c) {
         fs::remove(c / "Contents/link");
         fs::create_symlink("/etc/passwd", c / "Contents/link");
       },
       "Contents/link"},
      {"a file turned into a link",
       [](const fs::path& c) {
         // The path stays the same and its kind changes. The reading has to see the link itself,
         // not the file that it leads to.
         fs::remove(c / "Contents/Info.plist");
         fs::create_symlink("/etc/passwd", c / "Contents/Info.plist");
       },
       "Contents/Info.plist"},
      // Cleared by the settling, so the copy holds what the payload holds.
      {"a setuid bit",
       [](const fs::path& c) {
         fs::permissions(c / testing_support::bundle_executable(), fs::perms(04755));
       },
       ""},
      {"a companion left as a file", [](const fs::path& c) { write_file(c / "Contents/._x", "m"); },
       ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path copy = dir / "copy";
    // The rows share the name "copy", so the leftovers of the row before must go first.
    fs::remove_all(copy);
    // Without copy_symlinks the link would be followed and its target copied as a file, and even
    // the row that changes nothing would differ from the model.
    fs::copy(dir / "model", copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    row.change(copy);
    const auto folder = open_folder(dir.path());
    // The owner and group are those of the running user, so settling needs no root. Contents/._x
    // exists in the last row alone; in the others the listed path is missing, and that must not be
    // an error.
    const harmoloom::root::Settling settling{::getuid(), ::getgid(), {}, {"Contents/._x"}};
    auto read = harmoloom::root::settle_and_read_at(folder.get(), "copy", settling);
    ASSERT_TRUE(read) << read.error();
    const auto difference = harmoloom::root::first_difference_at(expected, *read);
    // No difference becomes an empty string here, which is how the table writes "none".
    EXPECT_EQ(difference.value_or(""), row.difference);
    // The reading is the canonical walk of what is there now.
    auto plain = harmoloom::root::read_tree_at(folder.get(), "copy");
    ASSERT_TRUE(plain);
    // This holds for the changed copies too: the reader through a descriptor and the walk by path
    // must agree on whatever is on the disk, not just on a sound bundle.
    EXPECT_EQ(*plain, harmoloom::digest_tree(copy).entries);
  }
}

// The contents differ from file to file (f3 holds "21", f499 holds "3493"), so a digest attached
// to the wrong file would show. The entries are compared in sequence, so their order has to match
// that of the walk as well.
TEST(TreeAt, ManyFilesAreHashedAsTheWalkHashesThem) {
  const TempDir dir;
  fs::create_directories(dir / "many/Contents/Resources");
  for (int i = 0; i < 500; ++i)
    write_file(dir / "many/Contents/Resources" / ("f" + std::to_string(i)), std::to_string(i * 7));
  const auto folder = open_folder(dir.path());
  auto read = harmoloom::root::read_tree_at(folder.get(), "many");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, harmoloom::digest_tree(dir / "many").entries);
}

// Gives the reading the expected bytes of one file with a digest for them. "given" is no real
// digest, so it can turn up in the result only if it was taken over from the caller; where the
// bytes differ, the file's own hash must appear.
TEST(TreeAt, AFileKnownAheadIsComparedAndAnyOtherContentIsHashed) {
  const TempDir dir;
  const std::string payload_bytes(300000, 'p');
  const std::span<const std::uint8_t> known_bytes(
      reinterpret_cast<const std::uint8_t*>(payload_bytes.data()), payload_bytes.size());
  struct Row {
    const char* name;
    std::string copy;          // what the copy's file holds
    std::string known_digest;  // what the caller says the known bytes hash to
    bool given_digest_read;    // the reading gives `known_digest` rather than the file's own
  };
  const std::string right = harmoloom::sha256_hex(payload_bytes);
  std::string last_byte = payload_bytes;
  // The difference sits in the last of 300000 bytes, so a comparison that stops early would take
  // this file for the known one.
  last_byte.back() = 'q';
  const Row rows[] = {
      {"the same bytes", payload_bytes, right, true},
      // Taken as said when the bytes agree: so the reading did not hash them again.
      {"the same bytes, a marker for their digest", payload_bytes, "given", true},
      {"its last byte changed", last_byte, "given", false},
      {"a byte more", payload_bytes + "p", "given", false},
      {"a byte less", payload_bytes.substr(1), "given", false},
      {"empty", "", "given", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(dir / "copy");
    fs::create_directories(dir / "copy/Contents");
    write_file(dir / "copy/Contents/big", row.copy);
    // The key is the path inside the copy, without the copy's own name. The known bytes are a view
    // of payload_bytes, which stays unchanged through the loop.
    const harmoloom::root::KnownContents known{{"Contents/big", {known_bytes, row.known_digest}}};
    const auto folder = open_folder(dir.path());
    const harmoloom::root::Settling settling{::getuid(), ::getgid()};
    auto read = harmoloom::root::settle_and_read_at(folder.get(), "copy", settling, known);
    ASSERT_TRUE(read) << read.error();
    auto walked = harmoloom::digest_tree(dir / "copy").entries;
    // The file is the last entry of the walk, after the folder holding it, and its detail is the
    // digest. Putting the caller's digest there gives the expected reading; in the first row both
    // are the same value.
    if (row.given_digest_read) walked.back().detail = row.known_digest;
    EXPECT_EQ(*read, walked);
  }
}

// A link inside the tree leads to a second bundle. Removal has to delete the link as an entry and
// leave the bundle behind it whole.
TEST(TreeAt, RemovalNeverLeavesThroughALink) {
  const TempDir dir;
  make_bundle(dir / "victim", "keep");
  make_bundle(dir / "gone", "x");
  fs::create_directory_symlink(dir / "victim", dir / "gone/Contents/Resources");
  const auto folder = open_folder(dir.path());
  ASSERT_TRUE(harmoloom::root::remove_tree_at(folder.get(), "gone"));
  // Removing a name that does not exist counts as success, so a clean-up can run without knowing
  // how far the earlier steps got.
  ASSERT_TRUE(harmoloom::root::remove_tree_at(folder.get(), "absent"));
  // symlink_status looks at the name itself. Plain exists would follow a link and report a
  // dangling one as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "gone")));
  EXPECT_EQ(read_file(dir / ("victim/" + testing_support::bundle_executable())), "keep");
}

TEST(Swap, EveryBundleOrNoneAndTheUndoPutsBackExactlyWhatItMoved) {
  // Three destinations, each with an old bundle but the second, whose new copy is missing in the
  // last row so that its swap fails after the first one was made.
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "the third swap fails" : "all swap");
    const TempDir dir;
    // The swaps hold bare descriptor numbers while this vector owns them, so it has to live until
    // swap_back is done.
    std::vector<platform::UniqueFd> folders;
    std::vector<harmoloom::root::BundleSwap> swaps;
    for (int i = 0; i < 3; ++i) {
      const fs::path folder = dir / ("f" + std::to_string(i));
      // Made in the failing row as well, so the third swap fails for want of the new bundle inside
      // and not for want of its folder.
      fs::create_directories(folder / ".B.incoming-1");
      if (i != 1) make_bundle(folder / "B", "old");
      if (!(fail && i == 2)) make_bundle(folder / ".B.incoming-1/B", "new");
      folders.push_back(open_folder(folder));
      swaps.push_back(
          {folders.back().get(), "B", ".B.incoming-1", ".B.outgoing-1", folder.string() + "/B"});
    }
    std::vector<std::size_t> seen;
    // The callback is told the index of a swap that was made. With the third one failing it runs
    // for 0 and 1, so two indices are seen.
    auto done = harmoloom::root::swap_in(swaps, [&](std::size_t i) { seen.push_back(i); });
    EXPECT_EQ(bool(done), !fail);
    EXPECT_EQ(seen.size(), fail ? 2u : 3u);
    for (int i = 0; i < 3; ++i) {
      const fs::path folder = dir / ("f" + std::to_string(i));
      const fs::path exe = folder / ("B/" + testing_support::bundle_executable());
      if (fail) {
        // For f0 and f2 the old bundle must be back, so both sides are true. f1 had none, so its
        // executable must not exist and both sides are false.
        EXPECT_EQ(i == 1 ? fs::exists(exe) : read_file(exe) == "old", i != 1) << i;
      } else {
        EXPECT_EQ(read_file(exe), "new") << i;
      }
      // This holds after success too: nothing is left under the outgoing name, and swap_back below
      // can still restore the old bundles.
      EXPECT_FALSE(fs::exists(folder / ".B.outgoing-1"));
    }
    if (fail) {
      EXPECT_EQ(done.error().kind, ErrorKind::copy_failed);
      EXPECT_NE(done.error().find((dir / "f2/B").string()), std::string::npos) << done.error();
      // swap_in has already undone its own work when it fails, so swap_back is called just for the
      // run in which all three succeeded.
      continue;
    }
    // Undone after all succeeded (a later step failed): the old ones are back, the new waiting.
    harmoloom::root::swap_back(swaps);
    EXPECT_EQ(read_file(dir / ("f0/B/" + testing_support::bundle_executable())), "old");
    // There was nothing here before the swap, so the undo leaves the name empty and returns the
    // new bundle to its incoming folder.
    EXPECT_FALSE(fs::exists(dir / "f1/B"));
    EXPECT_EQ(read_file(dir / ("f1/.B.incoming-1/B/" + testing_support::bundle_executable())),
              "new");
  }
}

TEST(Swap, SignalsWaitUntilAskedAndGoWithTheObject) {
  {
    harmoloom::root::HeldSignals held;
    EXPECT_FALSE(held.pending());
    // Unless the signal is held back, it ends the test program right here.
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    EXPECT_EQ(held.pending().value_or(""), "TERM");
  }
  // Still alive: the signal that came while held was taken with the object.
  sigset_t waiting;
  // Had the object let go of the signal without taking it, the process would have ended already;
  // had it left it blocked, it would be listed here as waiting.
  ASSERT_EQ(::sigpending(&waiting), 0);
  EXPECT_EQ(sigismember(&waiting, SIGTERM), 0);
}

// Takes the lock twice to see the second attempt refused, frees it and takes it again, then puts a
// link and a folder where the lock file belongs.
TEST(RootLock, HeldByOneRunAtATimeAndToldForWhatItIs) {
  const TempDir dir;
  const auto folder = open_folder(dir.path());
  auto first =
      harmoloom::root::take_lock(folder.get(), dir.path().string(), 0, rule_of_this_user());
  ASSERT_TRUE(first) << first.error();
  // A second open of the same file is a second holder to the kernel, as another run is.
  int held = 0;
  // The callback must run once when the lock is found taken, although the call still ends in the
  // busy error.
  auto second = harmoloom::root::take_lock(folder.get(), dir.path().string(), 0,
                                           rule_of_this_user(), [&] { ++held; });
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, ErrorKind::busy);
  EXPECT_EQ(second.error(), harmoloom::root::lock_busy_text());
  EXPECT_EQ(held, 1);
  // Closing the descriptor gives up the lock, so no separate unlocking step is needed.
  first->reset();
  EXPECT_TRUE(
      harmoloom::root::take_lock(folder.get(), dir.path().string(), 0, rule_of_this_user()));

  // An earlier version's lock, a link, goes; a link in a folder it has not checked is never
  // followed: the lock file is made as a file or not at all.
  fs::remove(dir / ".lock");
  // The link dangles. An open that follows links and may create files would make a file named 4242
  // in this folder instead of the lock.
  fs::create_symlink("4242", dir / ".lock");
  EXPECT_TRUE(
      harmoloom::root::take_lock(folder.get(), dir.path().string(), 0, rule_of_this_user()));
  // Looked at without following links, so a regular file here means that the link itself was
  // replaced.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / ".lock")));
  fs::remove(dir / ".lock");
  // Unlike a link, a folder under the lock's name is not cleared away: the call fails and names
  // the path.
  fs::create_directory(dir / ".lock");
  auto a_folder =
      harmoloom::root::take_lock(folder.get(), dir.path().string(), 0, rule_of_this_user());
  ASSERT_FALSE(a_folder);
  EXPECT_NE(a_folder.error().find("Could not create the lock file " + (dir / ".lock").string()),
            std::string::npos)
      << a_folder.error();
}

// Unpacks the whole payload as the reference, then writes, measures and unpacks an archive for
// each bundle in it. The tree digests must match, so nothing of a bundle may be lost or altered on
// the way.
TEST(BundleArchive, EachBundleUnpacksToWhatThePayloadHoldsOfIt) {
  const auto payload = harmoloom::embedded_payload();
  const TempDir dir;
  // All of the payload unpacked once, and each bundle from its own archive.
  fs::create_directories(dir / "all");
  write_file(dir / "all.zip", std::string(payload.begin(), payload.end()));
  auto all = unpack(dir / "all.zip", dir / "all");
  ASSERT_TRUE(all && all->status == 0);
  int bundles = 0;
  for (const auto& item : fs::directory_iterator(dir / "all")) {
    const std::string name = item.path().filename().string();
    // Names with these beginnings are not counted as bundles and get no archive of their own.
    if (name.starts_with(".") || name.starts_with("__")) continue;
    SCOPED_TRACE(name);
    ++bundles;
    const fs::path zip = dir / (name + ".zip");
    {
      // The inner block closes the descriptor before the archive is measured and unpacked. O_EXCL
      // makes a file already there an error instead of a target to overwrite.
      platform::UniqueFd fd(::open(zip.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      ASSERT_TRUE(harmoloom::root::write_bundle_archive(fd.get(), payload, name));
    }
    // The space the install counts for it beside its destination.
    const auto counted = harmoloom::root::bundle_archive_bytes(payload, name);
    ASSERT_TRUE(counted);
    // The count has to be exact to the byte, not an estimate, although it is worked out without
    // writing the archive.
    EXPECT_EQ(*counted, fs::file_size(zip));
    const fs::path out = dir / ("one-" + name);
    fs::create_directories(out);
    auto one = unpack(zip, out);
    ASSERT_TRUE(one && one->status == 0) << (one ? one->standard_error : "");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
    // The listing includes hidden names, so anything unpacked beside the bundle fails this line.
    EXPECT_EQ(names, std::vector<std::string>{name});
    EXPECT_EQ(harmoloom::digest_tree(out / name).digest,
              harmoloom::digest_tree(item.path()).digest);
  }
  // Keeps the test from passing without having compared anything, should the loop find no bundles.
  EXPECT_GE(bundles, 2);
  platform::UniqueFd fd(::open((dir / "none.zip").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
  // A bundle that the payload does not hold is an error and not an empty archive.
  auto none = harmoloom::root::write_bundle_archive(fd.get(), payload, "Other.vst3");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, ErrorKind::damaged_payload);
}

TEST(BundleArchive, StoredFilesAreTheLastEntryOfEachNameStoredAsIs) {
  using testing_support::raw_file;
  // Both are 100 bytes long, above the limit of 50 passed below, and differ in content, so the
  // result shows which of two entries of the same name was taken.
  const std::string big(100, 'b'), other(100, 'o');
  // The names given twice come in both orders. later-packed ends with a packed entry and drops
  // out, even though a stored one came before; later-stored ends with a stored entry and is kept
  // with that entry's bytes.
  const auto zip = testing_support::raw_zip({
      testing_support::raw_folder("B.vst3/"),
      raw_file("B.vst3/Contents/big", big),
      raw_file("B.vst3/Contents/small", "ten bytes!"),
      raw_file("B.vst3/Contents/packed", big, 8),
      raw_file("B.vst3/Contents/later-packed", big),
      raw_file("B.vst3/Contents/later-packed", big, 8),
      raw_file("B.vst3/Contents/later-stored", big, 8),
      raw_file("B.vst3/Contents/later-stored", other),
      raw_file("B.vst3.extra/Contents/big", big),
      raw_file("__MACOSX/B.vst3/Contents/._big", big),
      raw_file("Other.vst3/Contents/big", other),
  });
  // The limit of 50 leaves out "small" with its 10 bytes. B.vst3.extra shares just the beginning
  // of the name, so the match has to end at the slash.
  const auto files = harmoloom::root::stored_files_of(zip, "B.vst3", 50);
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& f : files)
    found.emplace_back(f.path, std::string(f.bytes.begin(), f.bytes.end()));
  // The paths are relative to the bundle, the same form that the known contents above use as keys.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Contents/big", big}, {"Contents/later-stored", other}};
  EXPECT_EQ(found, expected);
  // Bytes that are no archive give an empty list rather than a failure, even with a limit of 0.
  EXPECT_TRUE(
      harmoloom::root::stored_files_of(std::vector<std::uint8_t>(40, 0), "B.vst3", 0).empty());
}
