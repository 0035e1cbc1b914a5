#!/usr/bin/python3
"""Where an executable's native code goes: the sizes of its functions (nm, demangled), summed by
the room of the tree or the library they come from, and the largest functions themselves. Reads an
executable that still has its symbol table (the benchmark tree keeps it; bench.sh strips a copy to
count the size).

    scripts/lib/size-breakdown.py EXECUTABLE [TOP]"""

import collections
import re
import subprocess
import sys

# The namespace a function's name starts with, and the room it stands for. A function of a
# library's template instantiated in our code counts for the library.
ROOMS = (
    (re.compile(r"\bnlohmann::"), "JSON library (nlohmann)"),
    (re.compile(r"^(\S+ )?harmoloom::cli::"), "src/cli (no-window mode)"),
    (re.compile(r"^(\S+ )?harmoloom::"), "src/engine, src/window, src/elevation"),
    (re.compile(r"^(\S+ )?shell::"), "shell/"),
    (re.compile(r"^(\S+ )?platform::"), "platform/"),
    (re.compile(r"^(\S+ )?emulation::"), "emulation/ (Linux stand-ins)"),
    (re.compile(r"^(void |bool |int |unsigned |long |char |auto )?(std|__gnu_cxx)::"), "C++ standard library"),
)


def room(name):
    for pattern, label in ROOMS:
        if pattern.search(name):
            return label
    return "other (C, the runtime, unnamed)"


def main():
    exe = sys.argv[1]
    top = int(sys.argv[2]) if len(sys.argv) > 2 else 8
    out = subprocess.run(["nm", "--size-sort", "-S", "-C", exe], check=True,
                         capture_output=True, text=True).stdout
    sizes = collections.Counter()
    functions = []
    for line in out.splitlines():
        parts = line.split(None, 3)
        if len(parts) < 4 or parts[2] not in "tTwW":
            continue
        size, name = int(parts[1], 16), parts[3]
        sizes[room(name)] += size
        functions.append((size, name))
    if not functions:
        sys.exit(f"size-breakdown: {exe} has no symbol table (it was stripped)")
    total = sum(sizes.values())
    print(f"{'code by room (functions, KiB)':58} {total / 1024:13.1f} KiB")
    for label, size in sizes.most_common():
        print(f"  {label:56} {size / 1024:13.1f} KiB {100 * size / total:5.1f} %")
    print(f"largest functions:")
    for size, name in sorted(functions, reverse=True)[:top]:
        short = re.sub(r"<.*>", "<…>", name)
        short = short if len(short) <= 70 else short[:69] + "…"
        print(f"  {short:70} {size / 1024:7.1f} KiB")


if __name__ == "__main__":
    main()
