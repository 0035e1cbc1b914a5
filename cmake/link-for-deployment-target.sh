#!/bin/sh
# The Mac application's link, run through this: the linker only warns when an object or library
# was built for a newer macOS than the deployment target ("... was built for newer macOS version
# (14.0) than being linked (11.0)", with 'macOS' quoted by newer linkers), and such an application
# fails to start on the older systems it claims. That warning fails the link here; the linker's
# other warnings stay warnings (making them all fatal would also stop the build on harmless ones,
# such as a library named twice on the command line).
#
#   link-for-deployment-target.sh LINKER ARGS...
log=$(mktemp "${TMPDIR:-/tmp}/link.XXXXXX") || exit 1
"$@" >"$log" 2>&1
status=$?
cat "$log" >&2
if grep -q "built for newer" "$log"; then
  echo "error: an object or library above was built for a newer macOS than the deployment target; build it for the target (CMAKE_OSX_DEPLOYMENT_TARGET) instead" >&2
  status=1
fi
rm -f "$log"
exit $status
