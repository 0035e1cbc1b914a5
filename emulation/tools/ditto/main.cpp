// The ditto stand-in: the command line of the two forms the installer uses.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "ditto.hpp"

namespace {

// Prints "ditto: MESSAGE" on standard error; the exit status of a failure.
int report(std::string_view message) {
  std::string line = "ditto: ";
  line.append(message);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  return 1;
}

int finish(const platform::Result<>& outcome) { return outcome ? 0 : report(outcome.error()); }

int usage() {
  std::fputs(
      "usage: ditto [--rsrc] [--extattr] src ... dst\n"
      "       ditto -x -k [--rsrc] [--extattr] archive dst\n",
      stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool extract = false;
  bool pkzip = false;
  std::vector<std::string> operands;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
      operands.push_back(std::move(arg));
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "--rsrc" || arg == "--extattr" || arg == "--acl" || arg == "--qtn") {
      // Metadata is always kept; these name the defaults.
    } else if (arg.size() > 1 && arg[1] != '-') {
      for (char c : arg.substr(1)) {
        if (c == 'x') {
          extract = true;
        } else if (c == 'k') {
          pkzip = true;
        } else if (c != 'V' && c != 'v') {
          return usage();
        }
      }
    } else {
      return usage();
    }
  }
  if (operands.size() != 2) return usage();
  if (extract) {
    if (!pkzip) return report("only PKZip archives (-k) are supported");
    return finish(ditto::extract_zip(operands[0], operands[1]));
  }
  if (pkzip) return usage();
  return finish(ditto::copy_tree(operands[0], operands[1]));
}
