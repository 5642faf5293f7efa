#!/usr/bin/env bash
# What a paired phone meets while strangers flood the host: for each flood and
# each distance of the phone, how many of its tries the host answered, with the
# host's memory, descriptors and core thread's CPU at the flood's height. One
# table for each limit of open files the host is started with.
#
#   sudo bench/flood-table.sh [BUILD_DIR]     (this tree's build/release by default)
#
# BUILD_DIR (a relative one is taken from where the rig is started, as HOST is)
# needs the targets vemora-host-headless, vemora-image-decoder,
# vemora-flood, vemora-flood-phone, vemora-delay-line and vemora-late-relay.
# Root is needed for the network namespaces, the tun devices and the limits.
# Environment:
#   HOST         another vemora-host-headless to measure with this rig (its
#                vemora-image-decoder beside it), e.g. another branch's build
#   CELLS        the floods, one word each: KIND/ADDRESSES/RATE[/at-once|/relay][~WARMUP][@RTT,...]
#                KIND byte (one byte 0x16, then nothing), hello (a TLS ClientHello
#                record, the same bytes each time, then nothing), tls (a whole TLS
#                handshake, then nothing), frame (a whole TLS handshake, then a
#                frame's length of 1,000,000 and 999,000 bytes of its body, then
#                nothing), drip (a whole TLS handshake, then a byte every 20 ms of
#                a record that never completes) or hellodrip (that ClientHello,
#                and once the host has answered, the next record a byte every
#                20 ms, never complete); ADDRESSES how many loopback addresses it
#                comes from in turn, "new" (each connection from an IPv4 address
#                not used before) or "new6" (each from an IPv6 address not used
#                before, all of one /64); RATE connections a second; "at-once":
#                the phone connects again at once when cut, within its 3 s;
#                "relay": the phone goes through a relay that connects to the
#                host first and passes the phone's bytes 20 ms later; ~ the seconds
#                of flood before the first try, WARMUP without (a slow flood
#                takes a while to fill the host); @ the round trips (ms) it is
#                measured at, all of ROUND_TRIPS without
#   ROUND_TRIPS  the phone's round trips in ms ("100 20 1")
#   LIMITS       the host's open-file limits, soft:hard ("1024:1024 1024:max",
#                max being the highest hard limit this machine allows)
#   TRIES        tries a cell (10); WARMUP seconds of flood before the first (3)
#   ADMITTED     0: the phone does not resume before the flood, so it tries from
#                an address the host has not seen it come from (1)
# Started under taskset (taskset -c 4-7 bench/flood-table.sh), the rig and the
# host stay on those CPUs, away from other work on the machine.
#
# The host runs as the ordinary user vemoradev (its state in
# ~vemoradev/.local/state/vemora-flood-table, removed afterwards), started
# afresh for each cell, in a network namespace of its own: the floods come from
# 127.1.0.1 onward on its loopback, or from 2001:2:0:72::/64 (a benchmarking
# range, routed to that loopback) to ::1, and the relay listens there too. The
# phone is in a second namespace, its packets passed between the two by a delay
# line (two tun devices, addresses 198.18.72.1 for the host's side and .2 for the
# phone's, a benchmarking range); nothing leaves the machine and the machine's
# own namespace is not touched. The phone pairs once, on loopback, and then
# resumes with the token the host last gave it: once from its own address before
# each flood starts, as a phone paired earlier would have (a host may know the
# addresses its devices came from), and then in the tries. Each try is a fresh
# TCP connection and TLS handshake, a resume and the phone's hello, answered when
# the host hello comes within 3 s; tries are half a second apart.
#
# Memory is the host's resident set, descriptors those in /proc/PID/fd, both the
# most seen in samples every 0.2 s from the flood's start to the last try. CPU
# is the share of one CPU that the host's core thread (vemora-core) and the whole
# process took during the tries. The machine's load (uptime) is printed before
# and after each table: other work on the machine changes what the host gets.
set -euo pipefail
# Paths given relative to where the rig was started from.
build=$(realpath -m "${1:-$(dirname "$0")/../build/release}")
host_binary=$(realpath -m "${HOST:-$build/tools/vemora-host-headless}")
cd "$(dirname "$0")/.."

round_trips=${ROUND_TRIPS:-100 20 1}
limits=${LIMITS:-1024:1024 1024:max}
tries=${TRIES:-10}
admitted=${ADMITTED:-1}
warmup=${WARMUP:-3}
cells=${CELLS:-"byte/250/700@100,20 byte/250/1000 byte/250/1000/at-once@100,20 byte/250/3000@100,20
  byte/1/500 byte/1/3000@100,20 hello/250/500@100,20 hello/250/1000@100,20 hello/1/3000@100,20
  tls/250/1000@100,20 hello/250/3000 hello/250/500/relay@20 frame/1/20@20
  drip/250/10~30 drip/250/300 hellodrip/250/300 hello/new/400 hello/new/3000 tls/new/400 tls/new/3000
  hello/new6/400 hello/new6/3000 tls/new6/400 tls/new6/3000"}

[ "$(id -u)" = 0 ] || {
  echo "run as root: the rig makes network namespaces and tun devices" >&2
  exit 1
}
for binary in "$host_binary" "$(dirname "$host_binary")/vemora-image-decoder" "$build"/bench/vemora-{flood,flood-phone,delay-line,late-relay}; do
  [ -x "$binary" ] || {
    echo "$binary is missing: build vemora-host-headless, vemora-image-decoder, vemora-flood, vemora-flood-phone, vemora-delay-line and vemora-late-relay" >&2
    exit 1
  }
done
user=vemoradev
home=$(getent passwd "$user" | cut -d: -f6)
[ -n "$home" ] || {
  echo "no user $user" >&2
  exit 1
}

# The highest hard limit of open files: what the kernel allows a process, when
# this one may raise its own, else this one's.
highest_limit=$(cat /proc/sys/fs/nr_open)
prlimit --nofile="1024:$highest_limit" true 2>/dev/null || highest_limit=$(ulimit -Hn)

work=$(mktemp -d "${TMPDIR:-/tmp}/vemora-flood-table.XXXXXX")
chmod 755 "$work"
state=$home/.local/state/vemora-flood-table
host_ns=vfl-host-$$
phone_ns=vfl-phone-$$
host_address=198.18.72.1
phone_address=198.18.72.2
port=54321
relay_port=54400
line_pid="" host_pid="" relay_pid="" sampler_pid=""
flood_pids=()

stop() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || return 0
  # A process the signal ended answers its number, which under set -e would end
  # the clean-up here.
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  stop "$sampler_pid"
  for pid in "${flood_pids[@]}"; do stop "$pid"; done
  stop "$relay_pid"
  stop "$host_pid"
  stop "$line_pid"
  ip netns del "$host_ns" 2>/dev/null || true
  ip netns del "$phone_ns" 2>/dev/null || true
  rm -rf "$work" "$state"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# The host and its image decoder, where the user may run them.
mkdir -p "$work/bin"
cp "$host_binary" "$(dirname "$host_binary")/vemora-image-decoder" "$work/bin/"
chmod 755 "$work/bin" "$work/bin/"*
rm -rf "$state"
setpriv --reuid="$user" --regid="$user" --init-groups mkdir -p "$state"

ip netns add "$host_ns"
ip netns add "$phone_ns"
ip -n "$host_ns" link set lo up
ip -n "$phone_ns" link set lo up
# The flood from one address may hold tens of thousands of connections.
ip netns exec "$host_ns" sysctl -qw net.ipv4.ip_local_port_range="10000 65535"
# A whole /64 of sources for the IPv6 floods, every address of it this
# namespace's own.
ip netns exec "$host_ns" sysctl -qw net.ipv6.conf.lo.disable_ipv6=0
ip -n "$host_ns" -6 route add local 2001:2:0:72::/64 dev lo

# start_line RTT: the delay line between the namespaces, with its devices up.
start_line() {
  stop "$line_pid"
  "$build/bench/vemora-delay-line" "$host_ns" vflh0 "$phone_ns" vflp0 "$1" >"$work/line.out" 2>&1 &
  line_pid=$!
  for _ in $(seq 50); do
    grep -q '^ready' "$work/line.out" && break
    sleep 0.1
  done
  grep -q '^ready' "$work/line.out" || {
    echo "the delay line did not start:" >&2
    cat "$work/line.out" >&2
    exit 1
  }
  local ns device here there
  for ns in "$host_ns" "$phone_ns"; do
    if [ "$ns" = "$host_ns" ]; then device=vflh0 here=$host_address there=$phone_address; else
      device=vflp0 here=$phone_address there=$host_address
    fi
    # Only the phone's IPv4 crosses the line.
    ip netns exec "$ns" sysctl -qw "net.ipv6.conf.$device.disable_ipv6=1"
    ip -n "$ns" addr add "$here" peer "$there" dev "$device"
    ip -n "$ns" link set "$device" up
  done
}

# start_host SOFT:HARD: the host as the user, in its namespace, once it listens.
start_host() {
  ip netns exec "$host_ns" prlimit --nofile="$1" \
    setpriv --reuid="$user" --regid="$user" --init-groups \
    env -i HOME="$home" USER="$user" LOGNAME="$user" PATH=/usr/bin:/bin \
    DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
    "$work/bin/vemora-host-headless" --state-dir="$state" --tcp-port=$port --udp-port=$((port + 1)) \
    >"$work/host.out" 2>"$work/host.err" &
  host_pid=$!
  for _ in $(seq 100); do
    grep -q '^Host .* listening' "$work/host.out" && return 0
    kill -0 "$host_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "the host did not start:" >&2
  cat "$work/host.err" >&2
  exit 1
}

phone() { ip netns exec "$phone_ns" "$build/bench/vemora-flood-phone" "$@"; }

# The phone pairs once, on the host's loopback.
pair() {
  local url
  url=$(grep '^vemora://pair' "$work/host.out" | tail -n 1)
  ip netns exec "$host_ns" "$build/bench/vemora-flood-phone" pair "$url" "$work/token"
}

# resume_before ADDRESS PORT: the phone's resume from where it will try from,
# before the flood; the rig stops when the host answers none of three.
resume_before() {
  local attempt
  for attempt in 1 2 3; do
    phone tries "$1" "$2" "$work/token" 1 >"$work/resume.out" 2>&1 || true
    grep -q '^answered 1/1' "$work/resume.out" && return 0
  done
  echo "the phone's resume before the flood was not answered:" >&2
  cat "$work/resume.out" >&2
  exit 1
}

# sample PID FILE: "descriptors kilobytes" every 0.2 s while PID lives.
sample() {
  local pid=$1 file=$2 fds rss
  while kill -0 "$pid" 2>/dev/null; do
    fds=$(find "/proc/$pid/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)
    rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
    echo "$fds ${rss:-0}" >>"$file"
    sleep 0.2
  done
}

# cpu_ns PID [THREAD]: the nanoseconds on a CPU of the thread so named, or of all
# the process's threads (those that ended meanwhile are not counted).
cpu_ns() {
  local pid=$1 name=${2:-} task total=0 ran
  for task in /proc/"$pid"/task/*; do
    [ -z "$name" ] || [ "$(cat "$task/comm" 2>/dev/null)" = "$name" ] || continue
    read -r ran _ <"$task/schedstat" 2>/dev/null || continue
    total=$((total + ran))
  done
  echo "$total"
}

describe() {
  local kind addresses rate mode what from after=""
  IFS=/ read -r kind addresses rate mode <<<"${1%~*}"
  [[ $1 != *~* ]] || after=", tried after ${1#*~} s of it"
  case $kind in
    byte) what="one byte (0x16) then stall" ;;
    hello) what="TLS ClientHello then stall" ;;
    tls) what="full TLS then idle" ;;
    frame) what="full TLS, then 999,000 bytes of a 1,000,000-byte frame, then stall" ;;
    drip) what="full TLS, then a byte every 20 ms of a record never complete" ;;
    hellodrip) what="TLS ClientHello, then the rest of the handshake a byte every 20 ms" ;;
  esac
  case $addresses in
    1) from="one address" ;;
    new) from="a new IPv4 address each" ;;
    new6) from="a new IPv6 address each (one /64)" ;;
    *) from="$addresses addresses" ;;
  esac
  case $mode in
    at-once) mode=", the phone reconnecting at once after each cut" ;;
    relay) mode=", the phone through a relay passing its bytes 20 ms late" ;;
  esac
  echo "$what, $from, $rate/s$mode$after"
}

# run_cell LIMIT RTT CELL: one line of results in $work/results.
run_cell() {
  local limit=$1 rtt=$2 cell=$3 kind addresses rate mode target=$host_address target_port=$port cell_warmup=$warmup
  IFS=/ read -r kind addresses rate mode <<<"${cell%~*}"
  [[ $cell != *~* ]] || cell_warmup=${cell#*~}
  start_host "$limit"
  [ -s "$work/token" ] || pair
  if [ -z "${measured_rtt[$rtt]:-}" ]; then measured_rtt[$rtt]=$(phone round-trip "$host_address" $port); fi
  if [ "$mode" = relay ]; then
    ip netns exec "$host_ns" "$build/bench/vemora-late-relay" "$host_address" $relay_port $port 20 &
    relay_pid=$!
    target_port=$relay_port
  fi
  [ "$admitted" = 0 ] || resume_before "$target" $target_port
  : >"$work/samples"
  sample "$host_pid" "$work/samples" &
  sampler_pid=$!
  # A sender holds what the host has not yet accepted, so the flood is split
  # over a process for each 500 a second, each with its own open files.
  local parts=$(((rate + 499) / 500)) part
  flood_pids=()
  for ((part = 0; part < parts; part++)); do
    ip netns exec "$host_ns" prlimit --nofile="$highest_limit:$highest_limit" \
      "$build/bench/vemora-flood" "$kind" "$rate" "$addresses" $port $part $parts >"$work/flood.$part" 2>&1 &
    flood_pids+=($!)
  done
  sleep "$cell_warmup"
  local core_before process_before began ended
  core_before=$(cpu_ns "$host_pid" vemora-core)
  process_before=$(cpu_ns "$host_pid")
  began=$(date +%s%N)
  local again=()
  [ "$mode" = at-once ] && again=(at-once)
  phone tries "$target" $target_port "$work/token" "$tries" "${again[@]}" >"$work/phone.out" 2>&1 || true
  ended=$(date +%s%N)
  local core process
  core=$((($(cpu_ns "$host_pid" vemora-core) - core_before) * 100 / (ended - began)))
  process=$((($(cpu_ns "$host_pid") - process_before) * 100 / (ended - began)))
  kill -INT "${flood_pids[@]}"
  wait "${flood_pids[@]}" || true
  flood_pids=()
  # The parts' lines summed (their most held each, so at most that at once).
  local flood
  flood=$(cat "$work"/flood.* | awk '{ opened += $2; if ($4 > seconds) seconds = $4; closed += $9; held += $13
      unopened += $16; failed += $18; handshakes += $22 }
    END { printf "opened %d (%.0f/s), the host closed %d, held at most %d, not opened %d, failed %d",
      opened, opened / seconds, closed, held, unopened, failed
      if (handshakes) printf ", TLS handshakes done %d (%.0f/s)", handshakes, handshakes / seconds }')
  rm -f "$work"/flood.*
  stop "$sampler_pid"
  sampler_pid=""
  stop "$relay_pid"
  relay_pid=""
  local host_limit
  host_limit=$(awk '/^Max open files/ { print $4 ":" $5 }' "/proc/$host_pid/limits")
  stop "$host_pid"
  host_pid=""

  local answered most_fds most_mb times
  answered=$(sed -n 's/^answered \([0-9]*\)\/.*/\1/p' "$work/phone.out")
  most_fds=$(awk '$1 > most { most = $1 } END { print most + 0 }' "$work/samples")
  most_mb=$(awk '$2 > most { most = $2 } END { printf "%.0f", most / 1024 }' "$work/samples")
  # The answered tries' times: median and most.
  times=$(sed -n 's/.*answered in \([0-9]*\) ms.*/\1/p' "$work/phone.out" | sort -n |
    awk '{ t[NR] = $1 } END { if (NR) printf "answered in %d ms median, %d ms at most", t[int((NR + 1) / 2)], t[NR] }')
  printf '%s|%s|%s|%s|%s|%s|%s|%s|%s|%s\n' "$limit" "$rtt" "$cell" "${answered:-0}" "$most_mb" "$most_fds" "$core" \
    "$process" "$flood" "$times" >>"$work/results"
  echo "  $(describe "$cell"), phone ${rtt} ms: ${answered:-0}/$tries; ${times:-none answered}; host at most" \
    "$most_mb MB and $most_fds descriptors (its limit $host_limit), core thread $core %, process $process %;" \
    "flood: $flood"
  sed -n 's/^try [0-9]*: not answered: //p' "$work/phone.out" | sort | uniq -c | sort -rn |
    sed 's/^ *\([0-9]*\) /    not answered \1 times: /'
}

# cell_round_trips CELL: the round trips it is measured at.
cell_round_trips() {
  local rtt
  for rtt in $round_trips; do
    if [[ $1 != *@* ]] || [[ ,${1#*@}, == *,$rtt,* ]]; then echo "$rtt"; fi
  done
}

# The round trips some cell is measured at: the table's columns.
columns=()
for rtt in $round_trips; do
  for cell in $cells; do
    if cell_round_trips "$cell" | grep -qx "$rtt"; then
      columns+=("$rtt")
      break
    fi
  done
done

declare -A measured_rtt
: >"$work/results"
for limit in $limits; do
  limit=${limit/max/$highest_limit}
  load_before=$(uptime)
  echo "== open files $limit: started $(date '+%F %T'), load: $load_before"
  for rtt in "${columns[@]}"; do
    start_line "$rtt"
    for cell in $cells; do
      cell_round_trips "$cell" | grep -qx "$rtt" || continue
      run_cell "$limit" "$rtt" "${cell%@*}"
    done
  done
  load_after=$(uptime)
  echo "== open files $limit: ended $(date '+%F %T'), load: $load_after"
  echo
  header="| flood |"
  rule="|---|"
  for rtt in "${columns[@]}"; do
    header+=" phone $rtt ms (${measured_rtt[$rtt]:-?} measured) |"
    rule+="---|"
  done
  echo "Open files $limit; load before: ${load_before##*load average: }, after: ${load_after##*load average: }."
  echo "Each cell: answered/$tries; host's most MB and descriptors; core thread's CPU (whole process's), as shares of one CPU."
  echo
  echo "$header"
  echo "$rule"
  for cell in $cells; do
    row="| $(describe "${cell%@*}") |"
    for rtt in "${columns[@]}"; do
      result=$(awk -F'|' -v l="$limit" -v r="$rtt" -v c="${cell%@*}" '$1 == l && $2 == r && $3 == c' "$work/results")
      if [ -z "$result" ]; then
        row+=" – |"
      else
        # A flood short of its rate by more than a tenth says what it reached.
        row+=$(awk -F'|' -v n="$tries" '{ split($3, cell, "[/~]"); match($9, /\(([0-9]+)\/s\)/)
            reached = substr($9, RSTART + 1, RLENGTH - 4)
            short = reached + 0 < 0.9 * cell[3] ? sprintf("; flood only %d/s", reached) : ""
            printf " %s/%s; %s MB, %s fd; %s %% (%s %%)%s |", $4, n, $5, $6, $7, $8, short }' <<<"$result")
      fi
    done
    echo "$row"
  done
  echo
done
