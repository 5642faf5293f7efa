#!/usr/bin/env bash
# How often the tray application wakes, and how much CPU it takes, while it sits
# in the tray doing nothing: first with no phone, then with a phone that is paired,
# subscribed to the media state and the app catalog, and otherwise quiet (one
# heartbeat every 5 s, as bench/IdlePhone.cpp sends).
#
#   bench/idle-wakeups.sh [BUILD_DIR]     (build/release by default)
#
# BUILD_DIR needs the targets vemora-host-free-ports, vemora-now-playing-adapter
# and vemora-idle-phone. The application runs on the test desktop of
# scripts/test-desktop.sh (Xvfb with openbox, buses, the logind mock, PulseAudio
# with a null sink, AT-SPI, Avahi on loopback) with a tray of its own (trayer);
# the phone is paired as a user pairs one, from the QR code that the tray menu's
# pairing item shows, read back from a screenshot.
#
# A wake-up is one context switch, voluntary or not, of any thread of the
# application's process, summed over /proc/PID/task/*/status; CPU is the process's
# user and system time from /proc/PID/stat. Child processes (the now-playing
# adapter) are not counted. Each condition is measured RUNS times (5) for
# SECONDS_PER_RUN seconds (60) each after SETTLE_SECONDS (10) of rest, and the
# medians are printed, with the threads that woke most in the last run.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
runs=${RUNS:-5}
seconds=${SECONDS_PER_RUN:-60}
settle=${SETTLE_SECONDS:-10}
app_binary=$build/tools/vemora-host-free-ports
phone_binary=$build/bench/vemora-idle-phone
for binary in "$app_binary" "$phone_binary"; do
  [ -x "$binary" ] || {
    echo "$binary is missing: build vemora-host-free-ports, vemora-now-playing-adapter and vemora-idle-phone" >&2
    exit 1
  }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vemora-idle.XXXXXX")
desktop_pid="" tray_pid="" app_pid="" phone_pid=""
cleanup() {
  local pid
  for pid in "$phone_pid" "$app_pid" "$tray_pid" "$desktop_pid"; do
    [ -n "$pid" ] || continue
    kill "$pid" 2>/dev/null || continue
    # A process the signal ended answers its number, which under set -e would end
    # the clean-up here and leave the test desktop running.
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# shellcheck source=bench/test-desktop-session.sh
source bench/test-desktop-session.sh
start_test_desktop "$work"

# The tray: a panel in the top left corner whose first icon is under (12, 16).
trayer --edge top --align left --widthtype request --height 32 --SetDockType true --SetPartialStrut true \
  >"$work/trayer.log" 2>&1 &
tray_pid=$!

mkdir -p "$work/config" "$work/data"
env XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" GSETTINGS_BACKEND=memory \
  "$app_binary" --state-dir="$work/state" --skip-onboarding --ui-test-permissions \
  >"$work/app.out" 2>"$work/app.err" &
app_pid=$!

# The main window comes up at the start; a user who pairs from the tray closes it.
main_window() { xdotool search --onlyvisible --name '^Vemora$' 2>/dev/null | head -n 1; }
main_window_shown() { [ -n "$(main_window)" ]; }
await() {
  local what=$1 tries=$2
  shift 2
  for ((try = 0; try < tries; try++)); do
    "$@" && return 0
    kill -0 "$app_pid" 2>/dev/null || {
      echo "the application ended while waiting for $what; its errors:" >&2
      cat "$work/app.err" >&2
      exit 1
    }
    sleep 0.5
  done
  echo "no $what" >&2
  exit 1
}
await "main window" 60 main_window_shown
close_main_window() {
  local window
  window=$(main_window)
  [ -z "$window" ] && return 0
  # The window manager's close (openbox binds it to Alt+F4), as a user closes it.
  xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4 2>/dev/null || true
  sleep 1
  [ -z "$(main_window)" ]
}
await "closed main window" 20 close_main_window

# The context switches of all the process's threads, and of each ("tid switches
# name").
switches() {
  local total=0 task value
  for task in /proc/"$app_pid"/task/*; do
    value=$(awk '/^(voluntary|nonvoluntary)_ctxt_switches:/ { sum += $2 } END { print sum + 0 }' \
      "$task/status" 2>/dev/null) || continue
    total=$((total + value))
  done
  echo "$total"
}
cpu_ticks() {
  # utime and stime, fields 14 and 15; the name in parentheses may hold spaces.
  sed 's/.*) //' "/proc/$app_pid/stat" | awk '{ print $12 + $13 }'
}
per_thread() {
  local task ticks
  for task in /proc/"$app_pid"/task/*; do
    ticks=$(sed 's/.*) //' "$task/stat" 2>/dev/null | awk '{ print $12 + $13 }') || continue
    awk -v tid="${task##*/}" -v ticks="${ticks:-0}" -v name="$(cat "$task/comm" 2>/dev/null)" \
      '/^(voluntary|nonvoluntary)_ctxt_switches:/ { sum += $2 } END { print tid, sum + 0, ticks, name }' \
      "$task/status" 2>/dev/null || true
  done
}
ticks_per_second=$(getconf CLK_TCK)

median() { sort -g | awk '{ value[NR] = $1 } END { print (NR % 2) ? value[(NR + 1) / 2] : (value[NR / 2] + value[NR / 2 + 1]) / 2 }'; }

# measure LABEL: RUNS windows of SECONDS_PER_RUN; prints each and the medians.
measure() {
  local label=$1 run rates="" cpus="" before_switches before_cpu before_threads after_threads rate cpu
  sleep "$settle"
  echo "== $label: $runs runs of $seconds s"
  for ((run = 1; run <= runs; run++)); do
    before_threads=$(per_thread)
    before_switches=$(switches)
    before_cpu=$(cpu_ticks)
    sleep "$seconds"
    rate=$(awk -v a="$before_switches" -v b="$(switches)" -v s="$seconds" 'BEGIN { printf "%.2f", (b - a) / s }')
    cpu=$(awk -v a="$before_cpu" -v b="$(cpu_ticks)" -v s="$seconds" -v hz="$ticks_per_second" \
      'BEGIN { printf "%.0f", (b - a) * 1000 / hz * 60 / s }')
    after_threads=$(per_thread)
    echo "run $run: $rate wake-ups/s, $cpu ms CPU/min"
    rates+="$rate"$'\n'
    cpus+="$cpu"$'\n'
  done
  echo "median: $(printf '%s' "$rates" | median) wake-ups/s, $(printf '%s' "$cpus" | median) ms CPU/min"
  echo "threads of the last run (wake-ups/s, ms CPU/min, name):"
  # A thread that began during the run counts from 0.
  awk -v s="$seconds" -v hz="$ticks_per_second" 'NR == FNR { before[$1] = $2; beforeTicks[$1] = $3; next }
    { tid = $1; count = $2; ticks = $3; $1 = $2 = $3 = ""
      printf "  %6.2f %6.0f %s (%s)\n", (count - before[tid]) / s, (ticks - beforeTicks[tid]) * 1000 / hz * 60 / s,
        substr($0, 4), tid }' \
    <(echo "$before_threads") <(echo "$after_threads") | sort -gr | head -n 12
}

measure "tray application, no phone"

# Pairing from the tray menu: its first item, chosen with the keyboard. Until the
# host is ready the item is disabled, so a user tries again.
pairing_url=""
show_pairing_code() {
  xdotool mousemove 12 16 click 1 sleep 0.5 key Down sleep 0.2 key Return 2>/dev/null || true
  sleep 2
  import -window root "$work/screen.png" 2>/dev/null || return 1
  pairing_url=$(zbarimg --raw -q "$work/screen.png" 2>/dev/null | head -n 1)
  [[ $pairing_url == vemora://pair\?d=* ]]
}
await "pairing QR code" 20 show_pairing_code

"$phone_binary" "$pairing_url" >"$work/phone.out" 2>"$work/phone.err" &
phone_pid=$!
phone_subscribed() { grep -q '^subscribed$' "$work/phone.out"; }
await "subscribed phone" 60 phone_subscribed
# A paired phone closes the pairing sheet; the main window behind it goes too.
await "closed main window" 20 close_main_window

measure "tray application, subscribed phone"
kill -0 "$phone_pid" 2>/dev/null || {
  echo "the phone lost its connection during the measurement:" >&2
  cat "$work/phone.err" >&2
  exit 1
}
echo "states the phone received: $(grep -c '^media' "$work/phone.out") media, $(grep -c '^catalog' "$work/phone.out") catalog"

# What the polls read is still what a user does: each change reaches the phone
# by the next poll (the catalog's every second, the volume's twice a second).
# check WHAT PATTERN [absent]: the phone's latest state of that kind (a catalog or
# a media line) matches PATTERN (with "absent": no longer matches) within 5 s;
# prints how long that took from the change.
check() {
  local what=$1 pattern=$2 absent=${3:-} kind tries latest
  kind=$(cut -d' ' -f1 <<<"$pattern" | tr -d '^')
  local began=$changed
  for ((tries = 0; tries < 50; tries++)); do
    latest=$(grep "^$kind " "$work/phone.out" | tail -n 1)
    if [ -z "$absent" ] && grep -Eq "$pattern" <<<"$latest"; then break; fi
    if [ -n "$absent" ] && ! grep -Eq "$pattern" <<<"$latest"; then break; fi
    sleep 0.1
  done
  if ((tries < 50)); then
    echo "reached the phone after $((($(date +%s%N) - began) / 1000000)) ms: $what"
  else
    echo "DID NOT reach the phone: $what (last: $latest)"
    failed=1
  fi
}
failed=0
now() { changed=$(date +%s%N); }
now
xterm -name VemoraIdleCheck -class VemoraIdleCheck &
check_window=$!
check "a window opened" "^catalog .*VemoraIdleCheck running"
window=$(xdotool search --sync --class VemoraIdleCheck | head -n 1)
now
xterm -name VemoraIdleOther -class VemoraIdleOther &
other_window=$!
check "another window opened and focused" "^catalog .*VemoraIdleOther running focused"
now
xdotool windowactivate "$window"
check "the first window focused" "^catalog .*VemoraIdleCheck running focused"
now
xprop -id "$window" -f WM_CLASS 8s -set WM_CLASS "renamed"
check "a window renamed" "^catalog .*renamed running"
now
kill "$check_window"
check "a window closed" "^catalog .*renamed running" absent
kill "$other_window"
now
pactl set-sink-volume @DEFAULT_SINK@ 37%
check "a volume set by pactl" "^media volume=37 "
now
pactl set-sink-mute @DEFAULT_SINK@ 1
check "a mute set by pactl" "^media volume=37 muted=true"
exit "$failed"
