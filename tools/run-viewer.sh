#!/usr/bin/env bash
# Runs the viewer in the sample-picture folder. Where there is no usable
# display it runs it on a virtual screen instead, saves a screenshot of its
# window, ends it with Escape and says where the screenshot is; it then ends
# with a failure status, saying why, when the viewer opened no window, drew
# no cube, could not show the picture (it said Error) or itself failed.
#
#   tools/run-viewer.sh [BUILD]   BUILD/velmo in BUILD/sample (default build)
set -euo pipefail

build=$(realpath "${1:-build}")
viewer="$build/velmo"
sample="$build/sample"
shot="$build/velmo-screenshot.png"
mkdir -p "$sample"

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  cd "$sample"
  exec "$viewer"
fi

work=$(mktemp -d)
xvfb=""
viewer_pid=""
cleanup() {
  [ -n "$viewer_pid" ] && kill "$viewer_pid" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "run-viewer: no display here; using a virtual screen (Xvfb)"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "run-viewer: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(tr -d '\n' < "$work/display")"

# The viewer's standard error is kept, to tell whether it could show the
# picture, and passed on once it has ended.
(cd "$sample" && exec "$viewer") 2>"$work/stderr" &
viewer_pid=$!
say_what_the_viewer_said() {
  cat "$work/stderr" >&2
}
# Its window, until it shows or the viewer has ended without one.
window=""
for _ in $(seq 200); do
  window=$(xdotool search --onlyvisible --pid "$viewer_pid" 2>/dev/null | head -n 1) || true
  [ -n "$window" ] && break
  kill -0 "$viewer_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$window" ]; then
  if kill -0 "$viewer_pid" 2>/dev/null; then
    say_what_the_viewer_said
    echo "run-viewer: the viewer opened no window in 20 s" >&2
  else
    status=0
    wait "$viewer_pid" || status=$?
    viewer_pid=""
    say_what_the_viewer_said
    echo "run-viewer: the viewer ended with status $status without opening a window" >&2
  fi
  exit 1
fi

# The frame is there once the corner shows the background colour and the
# window's centre, on the cube's front face, something else: until the
# picture is ready the viewer shows the background alone.
background="srgb(115,128,245)"
drawn=false
for _ in $(seq 200); do
  pixels=$(import -window "$window" png:- 2>/dev/null |
           convert png:- -format '%[pixel:p{2,2}] %[pixel:p{320,240}]' info: 2>/dev/null || true)
  corner=${pixels%% *}
  centre=${pixels##* }
  if [ "$corner" = "$background" ] && [ -n "$centre" ] && [ "$centre" != "$background" ] &&
     [ "$centre" != "srgb(0,0,0)" ]; then
    drawn=true
    break
  fi
  sleep 0.1
done
import -window "$window" "$shot"

xdotool windowfocus --sync "$window" key Escape
status=0
wait "$viewer_pid" || status=$?
viewer_pid=""
say_what_the_viewer_said
echo "run-viewer: the viewer ended with status $status"
echo "run-viewer: screenshot saved to $shot"
# The viewer says Error, and shows the white cube, when it cannot use the
# picture.
if grep -qx Error "$work/stderr"; then
  echo "run-viewer: the viewer could not show $sample/velmo.png (it said Error)" >&2
  exit 1
fi
if ! $drawn; then
  echo "run-viewer: the viewer drew no cube in 20 s" >&2
  exit 1
fi
exit "$status"
