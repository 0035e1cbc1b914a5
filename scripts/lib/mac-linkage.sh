# Sourced by the Mac scripts: which libraries a built application loads, judged as a user's Mac,
# which has no package manager's libraries, would load them.
#
#   mac_linkage APP OUT    writes each library the executable of APP loads, over all its
#                          architectures, to OUT (one per line, sorted), and prints one line for
#                          each that is neither the system's (/usr/lib/, /System/Library/) nor an
#                          @rpath entry inside APP's Contents/Frameworks; then returns 1.
# shellcheck shell=bash
mac_linkage() {
  local app=$1 out=$2 exe arch lib bad=0
  exe="$app/Contents/MacOS/$(basename "$app" .app)"
  : >"$out"
  for arch in $(lipo -archs "$exe"); do
    # The dependencies are the lines indented by a tab.
    otool -arch "$arch" -L "$exe" | awk '/^\t/ {print $1}' >>"$out"
  done
  sort -u -o "$out" "$out"
  if [ ! -s "$out" ]; then
    echo "otool -L listed no library at all for $exe"
    return 1
  fi
  while read -r lib; do
    case "$lib" in
      /usr/lib/* | /System/Library/*) ;;
      @rpath/*)
        [ -e "$app/Contents/Frameworks/${lib#@rpath/}" ] ||
          { echo "$lib is not in Contents/Frameworks"; bad=1; } ;;
      *) echo "$lib is neither the system's nor inside the application"; bad=1 ;;
    esac
  done <"$out"
  return "$bad"
}
