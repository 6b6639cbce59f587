#!/usr/bin/env bash
# The damaged-file stress run: damaged sources of every container and codec
# we read (a minute of 640x360 H.264 with AAC, index first, and clips of the
# other kinds of about 1 MB, each with 8 KB of fixed-seed random bytes at 29
# places from 8% to 92%) are converted again and again with every shipped
# profile through corvane-convert with codec threads on. Reports every crash: a death
# by a signal (exit status 128 or more, other than 130 for a stop) or a
# sanitizer's report in the output. The first refusal of each source and
# profile keeps its log in WORK/refused, to say why.
#
#   scripts/stress-damaged.sh [options]
#     --build DIR        the build whose programs run (default build/); build-sanitize/ or
#                        build-tsan/ run under the sanitizers
#     --repeats N        conversions of each source with each profile (default 50)
#     --threads N        codec threads (default one per core, at least 2)
#     --profiles "1 2"   the profiles (default every shipped one)
#     --only TEXT        only the sources whose file name holds TEXT
#     --seed N           the damage's seed (default 1)
#     --bytes N          size of the other kinds' clips (default 1048576; at most a minute long)
#     --work DIR         folder for sources, outputs and logs (default a new one under $TMPDIR or /tmp)
# Exit status 0 when nothing crashed, 1 when something did, 2 for wrong options.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

build="$here/build"
repeats=50
threads=$(( $(nproc) > 2 ? $(nproc) : 2 ))
profiles=""
only=""
seed=1
bytes=1048576
work=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$(cd "$2" && pwd)"; shift 2 ;;
    --repeats) repeats="$2"; shift 2 ;;
    --threads) threads="$2"; shift 2 ;;
    --profiles) profiles="$2"; shift 2 ;;
    --only) only="$2"; shift 2 ;;
    --seed) seed="$2"; shift 2 ;;
    --bytes) bytes="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    *) sed -n '2,/^set /p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done

convert="$build/bin/corvane-convert"
maker="$build/bin/corvane-damaged-sources"
cmake --build "$build" -j2 --target corvane-convert corvane-damaged-sources >/dev/null || exit 2

# The sanitizers of the build: reports go to the log of the run, and the run
# goes on, so that every report is counted.
cache="$build/CMakeCache.txt"
if grep -q '^CORVANE_SANITIZE:BOOL=ON' "$cache"; then
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
  export LSAN_OPTIONS="suppressions=$here/tests/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
fi
if grep -q '^CORVANE_TSAN:BOOL=ON' "$cache"; then
  export TSAN_OPTIONS="suppressions=$here/tests/tsan.supp:halt_on_error=0:second_deadlock_stack=1"
fi
reportPattern='ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:|WARNING: ThreadSanitizer'

[ -n "$work" ] || work="$(mktemp -d "${TMPDIR:-/tmp}/corvane-stress-XXXXXX")"
mkdir -p "$work/out" "$work/crashes" "$work/refused"
export CORVANE_SETTINGS_FILE="$work/settings.ini"  # the person's own settings stay untouched

[ -n "$profiles" ] || profiles="$("$convert" --list-profiles | sed -n 's/^ *\([0-9][0-9]*\)  .*/\1/p' | tr '\n' ' ')"
echo "build $build, $repeats runs of each source with profiles $profiles, $threads threads, seed $seed"
echo "making the damaged sources in $work ..."
mapfile -t sources < <("$maker" "$work" "$seed" "$bytes" "$only") || exit 2
[ ${#sources[@]} -gt 0 ] || exit 2

start=$SECONDS
runs=0 converted=0 refused=0 crashed=0
printf '%-34s %7s %5s %9s %7s %7s\n' source profile runs converted refused crashed
for src in "${sources[@]}"; do
  name="$(basename "$src")"
  for p in $profiles; do
    ok=0 no=0 bad=0
    for ((i = 1; i <= repeats; i++)); do
      log="$work/run.log"
      "$convert" --yes --threads "$threads" --profile "$p" --output-folder "$work/out" "$src" >"$log" 2>&1
      status=$?
      if { [ $status -ge 128 ] && [ $status -ne 130 ]; } || grep -q -E "$reportPattern" "$log"; then
        bad=$((bad + 1))
        cp "$log" "$work/crashes/$name-profile$p-run$i-status$status.log"
      elif [ $status -eq 0 ]; then
        ok=$((ok + 1))
      else
        # The first refusal of each source and profile says why.
        [ $no -gt 0 ] || cp "$log" "$work/refused/$name-profile$p-run$i-status$status.log"
        no=$((no + 1))
      fi
    done
    runs=$((runs + repeats)) converted=$((converted + ok)) refused=$((refused + no)) crashed=$((crashed + bad))
    printf '%-34s %7s %5d %9d %7d %7d\n' "$name" "$p" "$repeats" "$ok" "$no" "$bad"
  done
done
elapsed=$((SECONDS - start))
printf '%d runs in %dm%02ds: %d converted, %d refused, %d crashed\n' "$runs" $((elapsed / 60)) $((elapsed % 60)) \
  "$converted" "$refused" "$crashed"
if [ "$crashed" -gt 0 ]; then
  echo "the logs of the crashes are in $work/crashes"
  exit 1
fi
rm -rf "$work/out"
