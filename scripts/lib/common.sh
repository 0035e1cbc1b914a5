# Shared by the scripts: a private X display with a compositing manager, torn down on exit.
# shellcheck shell=bash

# Starts Xvfb on a free display and xcompmgr on it; exports DISPLAY. Sets XVFB_PID, COMP_PID.
start_display() {
  local n
  for n in $(seq 91 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
  done
  Xvfb ":$n" -screen 0 1280x900x24 -noreset -nolisten tcp >/dev/null 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 1 50); do
    [ -e "/tmp/.X11-unix/X$n" ] && break
    sleep 0.1
  done
  export DISPLAY=":$n"
  xcompmgr >/dev/null 2>&1 &
  COMP_PID=$!
  echo "display: Xvfb on $DISPLAY with a compositing manager"
}

stop_display() {
  [ -n "${COMP_PID:-}" ] && kill "$COMP_PID" 2>/dev/null || true
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true
  wait 2>/dev/null || true
}
