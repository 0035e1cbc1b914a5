// The test helpers that need Linux's private mount namespaces.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "test_support.hpp"

namespace testing_support {

int in_private_mount_namespace(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr)) {
      _exit(120);
    }
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool mount_small_tmpfs(const std::filesystem::path& where, std::size_t bytes, std::size_t inodes) {
  std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (inodes != 0) options += ",nr_inodes=" + std::to_string(inodes);
  return mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

bool expose_to_anyone(const std::filesystem::path& dir, const std::filesystem::path& hold) {
  namespace fs = std::filesystem;
  // The topmost folder above `dir` that other users may not pass through, if any.
  fs::path top;
  fs::path walked = "/";
  for (const auto& part : dir.parent_path().relative_path()) {
    walked /= part;
    struct stat st{};
    if (stat(walked.c_str(), &st) != 0) return false;
    if ((st.st_mode & S_IXOTH) == 0) {
      top = walked;
      break;
    }
  }
  if (top.empty()) return true;
  // `dir` waits at `hold` while an open tmpfs covers `top`; the path down to `dir` is made again
  // on that tmpfs and `dir` is bound back at its own name.
  std::error_code ec;
  fs::create_directories(hold, ec);
  if (ec || mount(dir.c_str(), hold.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) return false;
  if (mount("tmpfs", top.c_str(), "tmpfs", 0, "mode=0755") != 0) return false;
  fs::create_directories(dir, ec);
  if (ec) return false;
  for (fs::path p = dir.parent_path(); p != top.parent_path(); p = p.parent_path()) {
    fs::permissions(p, fs::perms(0755), ec);
  }
  if (mount(hold.c_str(), dir.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) return false;
  return umount2(hold.c_str(), MNT_DETACH) == 0;
}

}  // namespace testing_support
