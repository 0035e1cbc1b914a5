# Shared by the scripts: a private X display with a compositing manager, torn down on exit.
# shellcheck shell=bash

# Starts Xvfb on a free display and xcompmgr on it; exports DISPLAY. Sets XVFB_PID, COMP_PID.
start_display() {
  # Xvfb picks a free display itself and writes its number: two suites starting side by side
  # never race for one.
  local fifo n
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x900x24 -noreset -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  XVFB_PID=$!
  read -r -t 20 n <"$fifo" || true
  rm -f "$fifo"
  [ -n "$n" ] || { echo "display: Xvfb did not start" >&2; return 1; }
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
