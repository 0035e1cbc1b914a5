// macOS has no private mount namespaces. These helpers say so by failing; the test cases that
// need them are left out of the Mac's runs (tests/CMakeLists.txt).
#include "test_support.hpp"

namespace testing_support {

int in_private_mount_namespace(const std::function<int()>&) { return -1; }

bool mount_small_tmpfs(const std::filesystem::path&, std::size_t, std::size_t) { return false; }

bool expose_to_anyone(const std::filesystem::path&, const std::filesystem::path&) { return false; }

}  // namespace testing_support
