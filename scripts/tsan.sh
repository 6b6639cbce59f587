#!/usr/bin/env bash
# ThreadSanitizer run: builds the engine, the job library and the command-line
# programs with ThreadSanitizer into build-tsan/ (without the window: Qt is not
# built for it) and runs the engine, job and run-controller tests, the damaged
# sources and the fuzz inputs with codec threads on (frame-threaded decoders
# and the encoder worker), the size trials (which a window runs on a worker),
# then the damaged minute of H.264 through corvane-convert with every shipped
# profile.
#   scripts/tsan.sh [GTEST_FILTER]
# Prints the tests run, the time taken and the number of reports; exit status
# 0 when the tests passed and nothing was reported.
set -uo pipefail
cd "$(dirname "$0")/.."
here="$PWD"

"$here/scripts/install-deps.sh" || exit 2

build=build-tsan
cmake -S . -B "$build" -DCORVANE_TSAN=ON -DCORVANE_GUI=OFF >/dev/null || exit 2
cmake --build "$build" -j"$(nproc)" --target engine_tests size_tests engine_run_replay corvane-convert \
  corvane-damaged-sources corvane-fixtures || exit 2

# The engine, job and run-controller suites and the damaged sources. Left
# out: the real samples, the every-profile sweeps beyond profile 1 and the
# Xvid job (the normal build runs them), the 200 conversions of the memory
# check, and the option table and parser, which start no thread.
filter="${1:-EngineTest.*:EngineMainTest.*:EngineHelpers.*:InputTest.*:OutputTest.*:PrintOpenError.*:ConversionJob.*:EngineArgs.*:ConversionTest.*:RunControlTest.*:EngineTool.*:EngineCauseTest.*:WholeFileTest.*:KilledRunTest.*:OneNameTest.*:ConvertTool.*:Timing.*:Limits.*:Reports.*:Pictures.*:Sources/MainJobTest.*:Containers/SyncTest.*:Sources/DamagedSourceTest.*:DamagedMinuteTest.*:Paths/EngineCauseKindTest.*:LostOutputTest.*:DamagedSourceProbeTest.*:Fragments/CutOffSourceTest.*:Slow/CutOffSourceTest.*_Profile1_*:-RunControlTest.ManyRunsInOneProcessDoNotGrow:Sources/MainJobTest.*_Mp4Xvid}"

cores=$(nproc)
export CORVANE_TEST_THREADS=$((cores > 2 ? cores : 2))
export CORVANE_FIXTURE_CACHE="$here/$build/fixture-cache"
export TSAN_OPTIONS="suppressions=$here/tests/tsan.supp:halt_on_error=0:second_deadlock_stack=1:history_size=4"
log="$here/$build/tsan.log"
: >"$log"
start=$SECONDS
failed=0

"$build/bin/engine_tests" --gtest_filter="$filter" 2>&1 | tee -a "$log" | grep -E '^\[(  PASSED  |  FAILED  |==========)\]|WARNING: ThreadSanitizer'
[ "${PIPESTATUS[0]}" -eq 0 ] || failed=1

echo "size trials:"
"$build/bin/size_tests" --gtest_filter='Table/EstimateTest.*:EstimateOddSources.*' 2>&1 | tee -a "$log" |
  grep -E '^\[(  PASSED  |  FAILED  |==========)\]|WARNING: ThreadSanitizer'
[ "${PIPESTATUS[0]}" -eq 0 ] || failed=1

echo "fuzz inputs:"
"$build/bin/engine_run_replay" tests/fuzz/regressions/run >>"$log" 2>&1 || failed=1

echo "the damaged minute of H.264 through every profile:"
bash scripts/stress-damaged.sh --build "$build" --repeats 1 --only mp4_h264_aac_60s \
  --threads "$CORVANE_TEST_THREADS" 2>&1 | tee -a "$log" || failed=1

elapsed=$((SECONDS - start))
reports=$(grep -c 'WARNING: ThreadSanitizer' "$log")
tests=$(grep -c '^\[       OK \]' "$log")
printf 'ThreadSanitizer: %d tests and the damaged minute in %dm%02ds with %d threads: %d reports (log: %s)\n' \
  "$tests" $((elapsed / 60)) $((elapsed % 60)) "$CORVANE_TEST_THREADS" "$reports" "$log"
[ "$failed" -eq 0 ] && [ "$reports" -eq 0 ]
