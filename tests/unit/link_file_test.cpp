// The link file against a temporary HOME: place, content, trimming, faults, atomic replacement.
#include "engine/link_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "test_support.hpp"

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// The build's product: the plug-in reads the link file the installer writes for it.
const harmoloom::InstallerInfo kInfo = testing_support::product();

// Gives each test a home of its own. HOME is set before a test body runs, since the functions
// under test find the link file through it.
class LinkFile : public ::testing::Test {
 protected:
  TempDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  fs::path file = testing_support::link_file_under(home.path());

  // Puts content in place directly, without write_link_file, so that the reading tests do not
  // depend on the writing code. The parent folders do not exist in a fresh home and are made
  // first.
  void plant(std::string_view content) {
    fs::create_directories(file.parent_path());
    write_file(file, content);
  }
};

}  // namespace

TEST_F(LinkFile, PathFollowsHomeUnchanged) {
  auto path = harmoloom::link_file_path(kInfo);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, file);
  // A relative home with a trailing slash is neither made absolute nor refused; the link file's
  // path is simply built under it.
  ScopedEnv odd("HOME", "relative/home/");
  EXPECT_EQ(*harmoloom::link_file_path(kInfo), testing_support::link_file_under("relative/home/"));
}

TEST_F(LinkFile, ReadingTrimsUnicodeWhiteSpaceAndKeepsInnerBlanks) {
  // An empty optional in expected means that no folder is recorded. That covers a missing file as
  // well as one that holds nothing but white space.
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nothing: no file at all
    std::optional<std::string> expected;
  };
  // Several of these blanks take two or three bytes in UTF-8, so trimming byte by byte with an
  // ASCII test would leave them in place. The blank inside "My Samples" must survive.
  const Case cases[] = {
      {"no file", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt},
      {"blanks and line ends only", " \n\t\r\n ", std::nullopt},
      {"leading blank, trailing line end", " /Users/Shared/My Samples\n",
       "/Users/Shared/My Samples"},
      {"no-break and ideographic spaces", "\xC2\xA0/Lib\xE3\x80\x80", "/Lib"},
      {"next line and line separator", "\xC2\x85/a b\xE2\x80\xA8", "/a b"},
      {"zero width space is not white space", "\xE2\x80\x8B/x", "\xE2\x80\x8B/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the file planted by one case would still be there for the next.
    fs::remove_all(home / "Library");
    if (c.content) plant(*c.content);
    auto read = harmoloom::read_link_file(kInfo);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, c.expected);
  }
}

TEST_F(LinkFile, ReadingFaults) {
  // Makes a folder at the link file's own path, so that reading it fails although the path exists.
  fs::create_directories(file);
  auto folder = harmoloom::read_link_file(kInfo);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Error reading Link file: Is a directory (os error 21)");

  fs::remove_all(file);
  plant("/ok\xFF\xFE");
  auto invalid = harmoloom::read_link_file(kInfo);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(), "Error reading Link file: stream did not contain valid UTF-8");

  // An empty optional unsets HOME. Reading and writing then give the same sentence, without the
  // prefix that their file errors carry.
  ScopedEnv no_home("HOME", std::nullopt);
  auto unset = harmoloom::get_default_library_path();
  ASSERT_FALSE(unset);
  EXPECT_EQ(unset.error(), "Could not determine home directory of the current user.");
  auto write = harmoloom::write_link_file(kInfo, "/x");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error(), "Could not determine home directory of the current user.");
}

TEST_F(LinkFile, WritingStoresExactBytesAndRoundTrips) {
  // The bytes are stored untouched and trimmed on reading: " /Volumes/Sounds\n" stays so in the
  // file and comes back as "/Volumes/Sounds".
  ASSERT_TRUE(harmoloom::write_link_file(kInfo, " /Volumes/Sounds\n"));
  EXPECT_EQ(read_file(file), " /Volumes/Sounds\n");
  EXPECT_EQ(*harmoloom::get_default_library_path(), "/Volumes/Sounds");

  ASSERT_TRUE(harmoloom::write_link_file(kInfo, ""));
  EXPECT_EQ(read_file(file), "");
  // Two levels again: the outer value says that the read worked, the inner one that no folder is
  // recorded.
  EXPECT_EQ(*harmoloom::get_default_library_path(), std::nullopt);

  // Only the file itself is left in its folder: no temporary file survives a write.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The mask can only be read by setting a new one, so it is set to 0 and put back at once.
  mode_t mask = umask(0);
  umask(mask);
  // The file has the mode a plainly created file would have: with a mask of 022, 0666 becomes
  // 0644. A private mode left over from a temporary file would fail here.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(LinkFile, FailedWriteKeepsTheFolderRecordedBefore) {
  // A disk that fills up between two installs: the second write fails and the folder recorded
  // by the first one must still be there, whole.
  int status = testing_support::in_private_mount_namespace([&]() -> int {
    // 64 * 1024 is 65,536 bytes, small enough to fill quickly. As above, each non-zero return
    // names the check that failed.
    if (!testing_support::mount_small_tmpfs(home.path(), 64 * 1024)) return 10;
    if (!harmoloom::write_link_file(kInfo, "/Users/Shared/Before")) return 11;
    // Comes after the first write, which needs the room, and before the second, which must find
    // none.
    testing_support::fill_filesystem(home / "filler");
    // 4096 bytes are far more than the path stored before, so the write needs space that the full
    // disk cannot give.
    auto write = harmoloom::write_link_file(kInfo, std::string(4096, 'x'));
    if (write) return 12;
    if (write.error() != "Could not write LinkOSX file: No space left on device (os error 28)") {
      return 13;
    }
    if (write.error().kind != platform::ErrorKind::no_space) return 15;
    // The old path is compared in full: a write that emptied the file before failing would lose
    // it.
    return read_file(file) == "/Users/Shared/Before" ? 0 : 14;
  });
  EXPECT_EQ(status, 0);
}

TEST_F(LinkFile, WritingFaults) {
  // A folder in the file's place lets the parent folders pass and fails the write itself.
  fs::create_directories(file);
  auto folder = harmoloom::write_link_file(kInfo, "/x");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Could not write LinkOSX file: Is a directory (os error 21)");
  fs::remove_all(home / "Library");

  // Here a file blocks the parent folders, so the failure comes one step earlier and has its own
  // message.
  write_file(home / "Library", "a file where a folder belongs");
  auto parent = harmoloom::write_link_file(kInfo, "/x");
  ASSERT_FALSE(parent);
  EXPECT_EQ(parent.error(), "Could not create Link directory: Not a directory (os error 20)");
}

TEST(LinkFileRights, WorkRunsWithItsUsersRightsAndTheProcessComesBack) {
  // Already that user: the work just runs, its failure passed on as it is.
  const harmoloom::LinkOwner self{geteuid(), getegid(), "me", "/"};
  int runs = 0;
  auto own = harmoloom::with_rights_of(self, "test", [&]() -> harmoloom::Result<> {
    ++runs;
    return harmoloom::Failure("its own failure");
  });
  // Exactly one run: the work must be neither skipped nor repeated when it fails.
  EXPECT_EQ(runs, 1);
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error(), "its own failure");

  // Another user than this process, whoever runs the test.
  constexpr uid_t kOther = 4242;
  const harmoloom::LinkOwner other{kOther, kOther, "tester", "/nonexistent"};
  // Called with a size of 0, getgroups returns how many groups there are; the second call fills a
  // list of that length.
  std::vector<gid_t> groups_before(static_cast<std::size_t>(getgroups(0, nullptr)));
  getgroups(static_cast<int>(groups_before.size()), groups_before.data());
  // The folder has to be reachable for the other user too, or the creation in "theirs" would fail
  // on the way there.
  TempDir dir{testing_support::Reach::anyone};
  // An ordinary process may not become another user, so all that can be checked is that the
  // attempt is refused by name and that nothing is made with the wrong rights.
  if (geteuid() != 0) {
    auto refused = harmoloom::create_library_folder((dir / "Sounds").string(), other);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Could not act as tester to create the library folder: Operation "
              "not permitted (os error 1)");
    EXPECT_FALSE(fs::exists(dir / "Sounds"));
    return;
  }
  // As root: made as the user where the user may write, refused where only root may, and root
  // (with its groups) again afterwards either way.
  fs::create_directories(dir / "theirs");
  // From here on the user may write in "theirs" but not in the folder above it, which gives one
  // place for success and one for refusal.
  ASSERT_EQ(chown((dir / "theirs").c_str(), kOther, kOther), 0);
  EXPECT_TRUE(harmoloom::create_library_folder((dir / "theirs/Sounds/Pads").string(), other));
  struct stat st;
  ASSERT_EQ(stat((dir / "theirs/Sounds/Pads").c_str(), &st), 0);
  // Ownership is the proof that the work ran as that user: root would have made the folder just as
  // well, but as its own.
  EXPECT_EQ(st.st_uid, kOther);
  // Root could create this folder, so the refusal shows that the user's rights were in force.
  auto refused = harmoloom::create_library_folder((dir / "Sounds").string(), other);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Could not create library directory: Permission denied (os error 13)");
  EXPECT_FALSE(fs::exists(dir / "Sounds"));
  // Checked after both a success and a failure, since the way back must not depend on how the work
  // ended.
  EXPECT_EQ(geteuid(), 0u);
  EXPECT_EQ(getegid(), 0u);
  std::vector<gid_t> groups_after(static_cast<std::size_t>(getgroups(0, nullptr)));
  getgroups(static_cast<int>(groups_after.size()), groups_after.data());
  // The supplementary groups are separate from the user and group ids, and a process could regain
  // those two and still lack these.
  EXPECT_EQ(groups_after, groups_before);
}
