#!/usr/bin/env bash
# The desktop's end of typing and of the pointer, each beside its floors, in one
# run on a test desktop of its own (scripts/test-desktop.sh: Xvfb with openbox):
#
#   bench/desktop-benchmarks.sh [BUILD_DIR] [extra benchmark arguments]
#
# BUILD_DIR (build/release by default) needs the targets vemora_desktop_benchmarks
# and vemora-host-headless. Every benchmark runs five times, the runs of all of
# them shuffled together so that a busy moment of the machine does not fall on
# one of them alone; the medians are printed. Typing: 500 ASCII characters through the host's injector, a plain
# XTest typing loop and `xdotool type --delay 0` (a process per text, as a user
# runs it), then 200 characters drawn from 40 that no key carries; "correct" is
# the share of texts that arrived whole in a window holding the focus and
# "map_changes" the keyboard map changes per text. Pointer: a datagram until the X
# pointer has moved, through the headless host (a process of its own, paired with
# a phone) and through a plain receiver that moves the pointer with XTest; "p50_us"
# is the median latency and "switches_per_move" the context switches per move of
# every thread of the receiving process ("voluntary_per_move" of them voluntary,
# "<thread name>_per_move" those of each thread).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
shift || true
binary=$build/bench/vemora_desktop_benchmarks
[ -x "$binary" ] || {
  echo "$binary is missing: build vemora_desktop_benchmarks and vemora-host-headless" >&2
  exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/vemora-desktop-bench.XXXXXX")
desktop_pid=""
cleanup() {
  [ -n "$desktop_pid" ] && kill "$desktop_pid" 2>/dev/null && wait "$desktop_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# shellcheck source=bench/test-desktop-session.sh
source bench/test-desktop-session.sh
start_test_desktop "$work"

# The host's own lines go to standard error; the medians to standard output.
"$binary" --benchmark_report_aggregates_only=true --benchmark_enable_random_interleaving=true "$@" 2>"$work/benchmarks.err" | grep -E '^(Benchmark|-|.*_median)' || {
  echo "the benchmarks failed:" >&2
  cat "$work/benchmarks.err" >&2
  exit 1
}
