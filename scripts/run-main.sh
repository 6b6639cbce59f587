#!/usr/bin/env bash
# Installs what the build needs, builds Corvane, makes a sample clip and
# converts it with the engine into the default WMV output.
set -euo pipefail
cd "$(dirname "$0")/.."

"$(dirname "$0")/install-deps.sh"
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)"

out=build/sample
mkdir -p "$out"
build/bin/corvane-fixtures mp4_h264_aac "$out/sample.mp4"
build/bin/corvane-engine -v 0 -y -i "$out/sample.mp4" -t 2.00 -title sample \
  -vcodec wmv2 -s 320X240 -r 25.000000 -b 512k -acodec wmav2 -vol 256 -ac 2 \
  -ab 128.000000k -ar 48000 -f wmv "$out/sample.wmv"
echo "Converted $out/sample.mp4 -> $(pwd)/$out/sample.wmv"
