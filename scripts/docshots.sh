#!/bin/bash
# Takes the README's pictures of the windows on a virtual X display.
# Usage: scripts/docshots.sh [BUILD_DIR] [OUTPUT_FOLDER]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
out="${2:-$here/docs}"
cmake --build "$build" --target corvane-docshots
exec xvfb-run -a -s "-screen 0 1280x800x24" "$build/bin/corvane-docshots" "$out"
