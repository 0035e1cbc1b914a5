// The per-user temporary folder macOS keeps for each user: what platform::user_temp_dir reports,
// and an install without TMPDIR staging its bundles there and taking them away again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/install.hpp"
#include "platform/temp_dir.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::ScopedEnv;
using testing_support::TempDir;

std::vector<fs::path> staging_folders_in(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with("orvellia-installer-"))
      found.push_back(entry.path());
  }
  return found;
}

TEST(UserTempDir, IsTheSystemsFolderForThisUserAndPrivateToIt) {
  const auto dir = platform::user_temp_dir();
  ASSERT_TRUE(dir.has_value());
  // getconf(1) reads the same configuration string, independently of our code.
  const auto getconf = testing_support::run_command({"/usr/bin/getconf", "DARWIN_USER_TEMP_DIR"});
  ASSERT_EQ(getconf.status, 0) << getconf.err;
  std::string expected = getconf.out;
  while (expected.ends_with('\n')) expected.pop_back();
  EXPECT_EQ(dir->string(), expected);
  EXPECT_TRUE(dir->is_absolute());

  struct stat st{};
  ASSERT_EQ(stat(dir->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, geteuid());
  // confstr(3): made with mode 0700, so no other user may look into the staging folder.
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST(UserTempDir, AnInstallStagesNothingThereForRoot) {
  const auto user_temp = platform::user_temp_dir();
  ASSERT_TRUE(user_temp.has_value());
  TempDir root;
  ScopedEnv home("HOME", (root / "home").string());
  ScopedEnv no_tmpdir("TMPDIR", std::nullopt);
  fs::create_directories(root / "home");
  const auto before = staging_folders_in(*user_temp);

  // Root reads nothing the desktop user could change: when the password would be asked, nothing
  // of the install lies in the user's temporary folder.
  std::vector<fs::path> staged_while_copying;
  harmoloom::Elevate look = [&](const harmoloom::RootCall&,
                                harmoloom::ElevationPurpose) -> harmoloom::Result<> {
    for (const auto& folder : staging_folders_in(*user_temp)) {
      if (std::find(before.begin(), before.end(), folder) == before.end())
        staged_while_copying.push_back(folder);
    }
    return harmoloom::Failure("stopped by the test");
  };
  const harmoloom::InstallOptions options{(root / "Library").string(), (root / "VST3").string()};
  auto result = harmoloom::install_plugins_impl(look, options, root / "install-record.json");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "stopped by the test");
  EXPECT_EQ(staged_while_copying, std::vector<fs::path>{});
  EXPECT_FALSE(fs::exists(root / "VST3"));
}

}  // namespace
