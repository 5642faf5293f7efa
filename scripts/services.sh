# Sourced by scripts/test-services.sh and scripts/run.sh: starts the system D-Bus and
# an avahi-daemon where none runs, as on a machine without a desktop session, and
# stops again, with stop_started_services, only what it started.

started_pids=()

start_system_bus() {
  if dbus-send --system --dest=org.freedesktop.DBus --type=method_call --print-reply \
      /org/freedesktop/DBus org.freedesktop.DBus.GetId >/dev/null 2>&1; then
    return
  fi
  mkdir -p /run/dbus
  rm -f /run/dbus/pid
  dbus-daemon --system --fork --print-pid=1 >/tmp/vemora-system-bus.pid
  started_pids+=("$(cat /tmp/vemora-system-bus.pid)")
}

avahi_daemon_running() {
  pgrep -x avahi-daemon >/dev/null
}

# start_avahi_daemon CONFIG: starts an avahi-daemon with that configuration file
# and waits until it answers; its output goes to /tmp/vemora-avahi.log.
start_avahi_daemon() {
  avahi-daemon -f "$1" --no-drop-root --no-chroot --no-rlimits >/tmp/vemora-avahi.log 2>&1 &
  started_pids+=("$!")
  for _ in $(seq 50); do
    avahi-browse -at >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "avahi-daemon did not come up; see /tmp/vemora-avahi.log"
  return 1
}

stop_started_services() {
  for pid in "${started_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  # Reaps the daemons started as children here, so none lingers as a zombie that
  # the next run would take for a running daemon.
  for pid in "${started_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
