# Sourced by scripts/test-services.sh and scripts/run.sh: starts daemons, waits
# (for a bounded time) until each answers, and stops again, with
# stop_started_services, only what was started here, each by its process id.
# Progress and failures are written to standard error, so that standard output
# stays free for what the caller prints.

started_pids=()
# What a started daemon leaves behind when stopped, removed once it has ended.
started_leftovers=()

# start_background LOG COMMAND...: starts COMMAND in the background with its output
# in LOG and keeps its process id in `started_pid` (and for stop_started_services).
start_background() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 &
  started_pid=$!
  started_pids+=("$started_pid")
}

# process_running PID: the process exists and has not ended (a zombie has ended).
process_running() {
  local state
  # The state follows the parenthesised command name, which may hold spaces.
  state=$(sed -n 's/.*) \(.\).*/\1/p' "/proc/$1/stat" 2>/dev/null) && [ -n "$state" ] && [ "$state" != Z ]
}

# output_matches PATTERN COMMAND...: COMMAND succeeds and a line of its output
# matches the extended regular expression. (Reading all of the output first keeps a
# `grep -q` that stops early from failing the command with SIGPIPE under pipefail.)
output_matches() {
  local pattern=$1 output
  shift
  output=$("$@") && grep -Eq "$pattern" <<<"$output"
}

# await_service WHAT PID SECONDS LOG CHECK...: runs CHECK every 0.1 s until it
# succeeds. Fails with a message naming WHAT and LOG when the process PID ends first
# (0: a daemon that forked away, not watched) or when SECONDS have passed.
await_service() {
  local what=$1 pid=$2 seconds=$3 log=$4
  shift 4
  local tries=$((seconds * 10))
  for ((try = 0; try < tries; try++)); do
    "$@" >/dev/null 2>&1 && return 0
    if [ "$pid" != 0 ] && ! process_running "$pid"; then
      echo "$what ended before it answered; the end of $log:" >&2
      tail -n 20 "$log" >&2 || true
      return 1
    fi
    sleep 0.1
  done
  echo "$what did not answer within $seconds s; the end of $log:" >&2
  tail -n 20 "$log" >&2 || true
  return 1
}

# start_dbus_daemon CONFIG ADDRESS [ENV=VALUE...]: a message bus that forks once it
# listens on ADDRESS; its address is left in `started_bus_address`. The variables
# given are set in the bus's environment, which services it activates inherit.
start_dbus_daemon() {
  local config=$1 address=$2
  shift 2
  local printed
  printed=$(env "$@" dbus-daemon --config-file="$config" --address="$address" --nopidfile --fork \
    --print-address=1 --print-pid=1) || {
    echo "dbus-daemon with $config did not start" >&2
    return 1
  }
  started_bus_address=$(sed -n 1p <<<"$printed")
  started_pids+=("$(sed -n 2p <<<"$printed")")
}

# The machine's system bus, where none answers. Its process id is what the bus
# itself prints, read straight from it; stopped, it leaves its pid file and
# socket behind.
start_system_bus() {
  if dbus-send --system --dest=org.freedesktop.DBus --type=method_call --print-reply \
      /org/freedesktop/DBus org.freedesktop.DBus.GetId >/dev/null 2>&1; then
    return
  fi
  mkdir -p /run/dbus
  rm -f /run/dbus/pid
  local pid
  pid=$(dbus-daemon --system --fork --print-pid=1) || {
    echo "The system bus did not start" >&2
    return 1
  }
  started_pids+=("$pid")
  started_leftovers+=(/run/dbus/pid /run/dbus/system_bus_socket)
}

# system_bus_name_has_owner NAME: a service holds NAME on the system bus
# (DBUS_SYSTEM_BUS_ADDRESS, the machine's own without it).
system_bus_name_has_owner() {
  output_matches true gdbus call --system --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null
}

# An avahi-daemon runs, on whichever bus: only one can run on the machine (a second
# stops at the first one's pid file). One that has ended and waits to be reaped (a
# zombie, state Z, or dead, X) does not run.
avahi_daemon_running() {
  pgrep -x -r D,I,P,R,S,T,t,W avahi-daemon >/dev/null
}

# start_avahi_daemon CONFIG LOG [OPTION...]: starts an avahi-daemon with that
# configuration file and the options given on the system bus that
# DBUS_SYSTEM_BUS_ADDRESS names (the machine's own without it) and waits until it
# answers. It stays in the foreground (no -D), so that its process id is the
# one that takes org.freedesktop.Avahi; without options it runs as the system runs
# it: it drops to the avahi user, in its chroot (/etc/avahi), with the resource
# limits of its configuration.
start_avahi_daemon() {
  local config=$1 log=$2
  shift 2
  start_background "$log" avahi-daemon -f "$config" "$@"
  await_service avahi-daemon "$started_pid" 10 "$log" avahi-browse -at
}

stop_started_services() {
  # Last started first: a client goes before the bus or display it uses.
  local index
  for ((index = ${#started_pids[@]} - 1; index >= 0; index--)); do
    kill "${started_pids[index]}" 2>/dev/null || true
  done
  # A daemon that has not ended after 5 s is killed. Children of this shell are
  # reaped, so none lingers as a zombie that the next run would take for a running
  # daemon.
  local pid try
  for pid in "${started_pids[@]}"; do
    for ((try = 0; try < 50; try++)); do
      process_running "$pid" || break
      sleep 0.1
    done
    if ((try == 50)); then kill -KILL "$pid" 2>/dev/null || true; fi
    wait "$pid" 2>/dev/null || true
  done
  rm -f "${started_leftovers[@]}"
  started_pids=()
  started_leftovers=()
}
