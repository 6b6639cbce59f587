#!/bin/bash
# Takes the README's pictures of the windows on a virtual X display with a
# window manager: first at scale 1, then the whole 1280x800 screen at scale
# factor 2.
# Usage: scripts/docshots.sh [BUILD_DIR] [OUTPUT_FOLDER]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
out="${2:-$here/docs}"
cmake --build "$build" --target corvane-docshots
export DOCSHOTS="$build/bin/corvane-docshots" OUT="$out"
exec xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  openbox >/dev/null 2>&1 &
  wm=$!
  sleep 1
  "$DOCSHOTS" "$OUT"
  QT_SCALE_FACTOR=2 "$DOCSHOTS" --fitted "$OUT/scale-2-on-1280x800.png"
  kill $wm'
