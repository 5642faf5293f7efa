#!/usr/bin/env bash
# Installs what is missing, checks that includes follow the modules' layering
# and that every source file is formatted, builds what run.sh builds as a Release
# build with warnings as errors, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, starts the test desktop (scripts/test-services.sh),
# runs every test, then the benchmarks briefly (the desktop's in five short
# rounds each, on the test desktop, and one round of the icons and the largest cover); then runs the base, core, headless-host and
# GUI-thread bridge tests once more under ThreadSanitizer. The idle measurement
# (bench/idle-wakeups.sh, minutes long) and the flood table (bench/flood-table.sh)
# are built, and run by hand.
#
# One test on its own: `cmake --preset debug-asan && cmake --build --preset
# debug-asan --target vemora_core_tests`, then `ctest --preset debug-asan -R
# HostRuntimeConnection` (or build/debug/tests/MacHostCore/vemora_core_tests
# --gtest_filter='HostRuntimeConnections.*'); a test that needs the desktop
# services runs in the environment scripts/test-desktop.sh prints. The three
# presets configure build/debug, build/tsan and build/release as below; `tsan`
# tests the same labels, but its build preset builds every target, not only the
# four test programs built below; `release` has no test preset, and its build
# preset builds `all`, which leaves out bench/: name a benchmark's target
# (`cmake --build --preset release --target vemora_benchmarks`).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

scripts/check-layering.sh
# Every source file is laid out as .clang-format says.
find src tools tests bench -type f \( -name '*.cpp' -o -name '*.hpp' \) -print0 | xargs -0 clang-format --dry-run --Werror

jobs=$(nproc)

# What run.sh builds, the tray application, the now-playing adapter and the image
# decoder, built as the user's Release build is but with warnings as errors: g++
# finds some faults only when it optimises. The benchmarks run from this build
# too; the idle measurement's and the flood table's programs are built here so
# that they keep building.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEMORA_WERROR=ON
cmake --build build/release --parallel "$jobs" --target vemora-host vemora-now-playing-adapter vemora-image-decoder vemora_benchmarks \
  vemora_desktop_benchmarks vemora_icon_benchmarks vemora_idle_benchmarks vemora_folder_benchmarks vemora-idle-phone \
  vemora-host-free-ports vemora-flood vemora-flood-phone vemora-delay-line vemora-late-relay

# Line tables only: a sanitizer's report still names file and line, and nothing
# here reads more of the debug information. Test files, and the libraries'
# files, are compiled eight at a time: their heavy headers and templates are then
# compiled once per eight. Its programs link at a fixed address, which halves the
# start of each of the thousand test programs run.
cmake -S . -B build/debug -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVEMORA_SANITIZE=address -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
  -DVEMORA_UNITY_TESTS=8
cmake --build build/debug --parallel "$jobs"
source scripts/test-services.sh
trap stop_test_services EXIT
start_test_services
ctest --test-dir build/debug --output-on-failure --parallel "$jobs"
# Proves the benchmarks still run; their figures are taken by hand
# (bench/desktop-benchmarks.sh for the desktop's, on a desktop of their own). The
# desktop benchmarks run fixed rounds, some seconds in all; one that cannot run
# reports an error and still exits 0.
build/release/bench/vemora_benchmarks --benchmark_min_time=0.01
desktop_benchmarks=$(build/release/bench/vemora_desktop_benchmarks --benchmark_report_aggregates_only=true)
printf '%s\n' "$desktop_benchmarks"
if grep -q 'ERROR OCCURRED' <<<"$desktop_benchmarks"; then exit 1; fi
# One round of the system's icons through the image decoder, each way, and of the largest cover.
build/release/bench/vemora_icon_benchmarks --benchmark_repetitions=1
build/release/bench/vemora_idle_benchmarks
# A launch's look through a state folder of tens of thousands of files.
build/release/bench/vemora_folder_benchmarks

cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVEMORA_SANITIZE=thread -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
  -DVEMORA_UNITY_TESTS=8
cmake --build build/tsan --parallel "$jobs" --target vemora_base_tests vemora_core_tests vemora_headless_tests vemora_main_actor_tests
TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/tsan.supp" ctest --test-dir build/tsan --output-on-failure \
  --parallel "$jobs" -L 'base|core|main_actor'
