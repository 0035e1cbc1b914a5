// The xattr stand-in, run as a process: `xattr -dr NAME PATH`.
#include <gtest/gtest.h>

#include <filesystem>

#include "test_paths.hpp"
#include "test_support.hpp"
#include "zip_builder.hpp"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {
// The slash in this path makes posix_spawnp run exactly this file instead of searching PATH, where
// the system's own xattr could be found.
const std::string kXattr = std::string(HARMOLOOM_TOOLS_DIR) + "/xattr";
}

TEST(XattrTool, RemovesRecursivelyWithoutEnteringLinkedFolders) {
  TempDir dir;
  const auto root = dir / "Harmoloom.vst3";
  const auto elsewhere = dir / "elsewhere";
  fs::create_directories(root / "Contents/MacOS");
  fs::create_directories(elsewhere);
  write_file(root / "Contents/MacOS/Harmoloom", "bin");
  write_file(elsewhere / "file", "x");
  // The link sits inside the tree but leads out of it, so a tool that followed it would strip the
  // attribute from elsewhere/file.
  fs::create_symlink(elsewhere, root / "Contents/linked");
  for (const auto& p :
       {root, root / "Contents", root / "Contents/MacOS/Harmoloom", elsewhere / "file"}) {
    set_xattr(p, "com.apple.quarantine", "q");
    // A second attribute on the same paths shows that only the named one is removed.
    set_xattr(p, "com.orvellia.keep", "k");
  }
  // Contents/MacOS has no quarantine attribute at all: no error for it.
  auto r = run_command({kXattr, "-dr", "com.apple.quarantine", root.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const auto& p : {root, root / "Contents", root / "Contents/MacOS/Harmoloom"}) {
    SCOPED_TRACE(p.string());
    EXPECT_FALSE(get_xattr(p, "com.apple.quarantine"));
    EXPECT_EQ(get_xattr(p, "com.orvellia.keep"), "k");
  }
  // The file behind the link still carries its mark, so the walk stopped at the link.
  EXPECT_EQ(get_xattr(elsewhere / "file", "com.apple.quarantine"), "q");

  // Nothing left to remove: still fine.
  r = run_command({kXattr, "-dr", "com.apple.quarantine", root.string()});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(XattrTool, MissingPathIsReported) {
  TempDir dir;
  const auto missing = (dir / "gone").string();
  auto r = run_command({kXattr, "-dr", "com.apple.quarantine", missing});
  // The path was never created inside the fresh folder. Both the exit status and the exact
  // message, newline included, are fixed here.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "xattr: No such file: " + missing + "\n");
}
