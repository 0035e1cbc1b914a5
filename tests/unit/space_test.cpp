// Free space per volume: demands summed per file system (small tmpfs mounts in a private mount
// namespace), and the shortage text.
#include "engine/space.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace fs = std::filesystem;
using harmoloom::SpaceDemand;
using harmoloom::VolumeSpace;
using nlohmann::json;

namespace {

// Runs `body` in a child with a private mount namespace and brings back the JSON it produced.
json in_namespace(const std::function<json()>& body) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const int status = testing_support::in_private_mount_namespace([&]() -> int {
    close(fds[0]);
    json out;
    try {
      out = body();
    } catch (const std::exception& e) {
      out = {{"error", e.what()}};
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
  if (status != 0 || text.empty()) return {{"error", "child failed: " + std::to_string(status)}};
  return json::parse(text);
}

json volumes_json(const std::vector<VolumeSpace>& volumes) {
  json list = json::array();
  for (const auto& v : volumes) list.push_back({v.path, v.needed_bytes, v.free_bytes});
  return list;
}

}  // namespace

TEST(Space, DemandsAreSummedPerVolumeFromTheNearestFolderThatExists) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  testing_support::TempDir dir;
  const fs::path a = dir / "a", b = dir / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  const json seen = in_namespace([&] {
    if (!testing_support::mount_small_tmpfs(a, 1 << 20)) throw std::runtime_error("mount a");
    if (!testing_support::mount_small_tmpfs(b, 2 << 20)) throw std::runtime_error("mount b");
    fs::create_directories(a / "Components");
    testing_support::write_file(b / "filler", std::string(300000, 'x'));
    const std::vector<SpaceDemand> demands = {
        {a / "Plug-Ins/VST3", 100},  // not there yet: its volume is a's
        {b / "AAX/", 300},           // nor this
        {a / "Components", 200},     // on a's volume too
        {dir / "c/d", 7},            // the volume the test folder lies on
        {a / "staging", 50},
    };
    return volumes_json(harmoloom::space_per_volume(demands));
  });
  ASSERT_FALSE(seen.contains("error")) << seen.dump();
  ASSERT_EQ(seen.size(), 3u) << seen.dump();
  // Each volume named by its first demand's folder; a tmpfs has its whole size free, less what is
  // written (in whole pages).
  EXPECT_EQ(seen[0], json({(a / "Plug-Ins/VST3").string(), 350, 1 << 20}));
  EXPECT_EQ(seen[1], json({(b / "AAX/").string(), 300, (2 << 20) - 300000 / 4096 * 4096 - 4096}));
  EXPECT_EQ(seen[2][0], (dir / "c/d").string());
  EXPECT_EQ(seen[2][1], 7);
  const auto outside = harmoloom::volume_of(dir / "c/d");
  ASSERT_TRUE(outside);
  EXPECT_GT(outside->free_bytes, 0u);
}

TEST(Space, ShortVolumesAreNamedOneLineEachInWholeMegabytes) {
  struct Case {
    const char* name;
    std::vector<VolumeSpace> volumes;
    std::string expected;
  };
  const Case cases[] = {
      {"every volume has room",
       {{"/Library/Audio/Plug-Ins/VST3", 5000000, 5000000}, {"/tmp", 1, 1000}},
       ""},
      {"need rounded up, free space rounded down",
       {{"/Library/Audio/Plug-Ins/VST3", 121634816, 12999999}},
       "Not enough free space on the disk of /Library/Audio/Plug-Ins/VST3: Harmoloom needs 122 "
       "MB, 12 MB are free."},
      {"whole megabytes stay as they are",
       {{"/Volumes/Small", 2000000, 1999999}},
       "Not enough free space on the disk of /Volumes/Small: Harmoloom needs 2 MB, 1 MB are "
       "free."},
      {"two short volumes, one with room between them",
       {{"/a", 1, 0}, {"/b", 10, 100}, {"/private/tmp", 116000000, 0}},
       "Not enough free space on the disk of /a: Harmoloom needs 1 MB, 0 MB are free.\n"
       "Not enough free space on the disk of /private/tmp: Harmoloom needs 116 MB, 0 MB are "
       "free."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(harmoloom::space_shortage_text("Harmoloom", c.volumes), c.expected);
  }
}
