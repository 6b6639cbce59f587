#!/usr/bin/env bash
# Installs what the build needs, builds Corvane, makes a sample clip and
# converts it with the default settings (the WMV a person gets without ever
# opening the settings), then says where the output is.
set -euo pipefail
cd "$(dirname "$0")/.."

"$(dirname "$0")/install-deps.sh"
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)"

out="$(pwd)/build/sample"
mkdir -p "$out"
build/bin/corvane-fixtures mp4_h264_aac "$out/sample.mp4"
# A settings file of its own, so the sample run leaves the user's settings alone.
CORVANE_SETTINGS_FILE="$out/settings.ini" build/bin/corvane-convert --yes --output-folder "$out" "$out/sample.mp4"
echo "Output: $out/sample.wmv"
