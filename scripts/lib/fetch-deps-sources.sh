#!/usr/bin/env bash
# Puts the source releases of the bundled libraries (cmake/bundled_deps.cmake) into FOLDER, under
# their release names, when they are not there yet: from Debian's source packages of bookworm,
# whose .orig archives are those releases byte for byte. The mirror is the one this machine's apt
# configuration names; apt runs with a configuration of its own in a temporary folder, so the
# machine's sources and package lists stay as they are. Every file is checked against its pin.
#
#   scripts/lib/fetch-deps-sources.sh FOLDER
set -euo pipefail
cd "$(dirname "$0")/../.."

folder=${1:?usage: scripts/lib/fetch-deps-sources.sh FOLDER}
mkdir -p "$folder"
folder=$(cd "$folder" && pwd)

# The pins, read from the CMake module so that they are written down once:
# release name, Debian source package, Debian's name of the same file, SHA-256.
pin() { sed -n "s/^set(harmoloom_$1_$2 \([^ )]*\).*/\1/p" cmake/bundled_deps.cmake; }
names() { sed -n "s/^set(harmoloom_$1_names \(.*\))$/\1/p" cmake/bundled_deps.cmake; }
missing=()
for dep in libarchive brotli; do
  read -r -a known <<<"$(names "$dep")"
  sha=$(pin "$dep" sha256)
  [[ -n "$sha" && ${#known[@]} -ge 2 ]] || { echo "fetch-deps-sources: no pin for $dep in cmake/bundled_deps.cmake" >&2; exit 1; }
  file="$folder/${known[0]}"
  if [[ -f "$file" ]] && [[ "$(sha256sum "$file" | cut -d' ' -f1)" == "$sha" ]]; then
    continue
  fi
  missing+=("$dep")
done
if ((${#missing[@]} == 0)); then
  echo "fetch-deps-sources: $folder holds the pinned sources"
  exit 0
fi

# The Debian mirror of this machine: the first URI its apt sources use for the bookworm suite, with
# the keyring that entry names, if any.
read -r mirror keyring < <(python3 - <<'PY'
import glob, re
uris = []
for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    for stanza in re.split(r"\n\s*\n", open(path, encoding="utf-8").read()):
        fields = {}
        for line in stanza.splitlines():
            m = re.match(r"^([A-Za-z-]+):\s*(.*)$", line)
            if m:
                fields[m.group(1).lower()] = m.group(2).split()
        if "deb" in fields.get("types", []) and "bookworm" in fields.get("suites", []) \
                and fields.get("enabled", ["yes"])[0] != "no":
            uris += [(uri, (fields.get("signed-by") or [""])[0]) for uri in fields.get("uris", [])]
for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
    try:
        lines = open(path, encoding="utf-8").read().splitlines()
    except OSError:
        continue
    for line in lines:
        line = line.split("#")[0]
        options = re.search(r"\[([^]]*)\]", line)
        signed = re.search(r"signed-by=(\S+)", options.group(1)) if options else None
        words = re.sub(r"\[[^]]*\]", "", line).split()
        if len(words) >= 3 and words[0] == "deb" and words[2] == "bookworm":
            uris.append((words[1], signed.group(1) if signed else ""))
print(*uris[0] if uris else "")
PY
)
[[ -n "$mirror" ]] || { echo "fetch-deps-sources: this machine's apt sources name no mirror for bookworm" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [[ -n "$keyring" && "$keyring" == /* ]]; then
  printf 'deb-src [signed-by=%s] %s bookworm main\n' "$keyring" "$mirror" >"$work/sources.list"
else
  printf 'deb-src %s bookworm main\n' "$mirror" >"$work/sources.list"
fi
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/get"
apt=(apt-get -q -o "Dir::Etc::sourcelist=$work/sources.list" -o Dir::Etc::sourceparts=/dev/null
     -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o Debug::NoLocking=1)
echo "fetch-deps-sources: ${missing[*]} from Debian's source packages ($mirror, bookworm main)"
"${apt[@]}" update >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; echo "fetch-deps-sources: apt-get update failed" >&2; exit 1; }
(cd "$work/get" && "${apt[@]}" source --download-only "${missing[@]}") >>"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; echo "fetch-deps-sources: apt-get source failed" >&2; exit 1; }

for dep in "${missing[@]}"; do
  read -r -a known <<<"$(names "$dep")"
  sha=$(pin "$dep" sha256)
  got=""
  for name in "${known[@]:1}"; do
    [[ -f "$work/get/$name" ]] && got="$work/get/$name" && break
  done
  [[ -n "$got" ]] || { echo "fetch-deps-sources: Debian's $dep source holds none of ${known[*]:1} (another version?)" >&2; exit 1; }
  actual=$(sha256sum "$got" | cut -d' ' -f1)
  [[ "$actual" == "$sha" ]] ||
    { echo "fetch-deps-sources: $(basename "$got") has SHA-256 $actual, the pin is $sha" >&2; exit 1; }
  mv "$got" "$folder/${known[0]}.part" && mv "$folder/${known[0]}.part" "$folder/${known[0]}"
  echo "fetch-deps-sources: $folder/${known[0]}"
done
