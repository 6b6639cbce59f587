#!/usr/bin/env bash
# Installs what the build needs, builds everything and runs the tests.
#   scripts/test.sh              normal build in build/, every test
#   scripts/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build in build-sanitize/,
#                                without the tests labelled sanitize-skip (sweeps the normal build runs
#                                with every profile; one profile of each still runs here)
#   scripts/test.sh --fast       without the tests labelled slow (with or without --sanitize)
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
flags=()
skip=()
for arg in "$@"; do
  case "$arg" in
    --sanitize)
      build=build-sanitize
      flags=(-DCORVANE_SANITIZE=ON)
      skip+=(sanitize-skip)
      export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
      export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
      export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
      ;;
    --fast) skip+=(slow) ;;
    *)
      sed -n '2,/^set /p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
      exit 2
      ;;
  esac
done
exclude=()
if [ ${#skip[@]} -gt 0 ]; then exclude=(-LE "^($(IFS='|'; echo "${skip[*]}"))\$"); fi

"$(dirname "$0")/install-deps.sh"
# Each test case runs in a process of its own; the clips they share are made
# once per build.
export CORVANE_FIXTURE_CACHE="$PWD/$build/fixture-cache"
cmake -S . -B "$build" "${flags[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "${exclude[@]}"
