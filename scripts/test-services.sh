# Sourced by scripts/test.sh: starts the services the tests need, on this machine
# only, and exports where the tests find them. Everything started here is stopped
# again by stop_test_services.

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

start_avahi() {
  export VEMORA_TEST_AVAHI=0
  if pgrep -x avahi-daemon >/dev/null; then
    echo "An avahi-daemon that this script did not start is running; the mDNS tests will be skipped."
    return
  fi
  avahi-daemon -f "$PWD/tests/avahi-daemon.conf" --no-drop-root --no-chroot --no-rlimits \
    >/tmp/vemora-avahi.log 2>&1 &
  started_pids+=("$!")
  for _ in $(seq 50); do
    avahi-browse -at >/dev/null 2>&1 && { export VEMORA_TEST_AVAHI=1; return; }
    sleep 0.1
  done
  echo "avahi-daemon did not come up; see /tmp/vemora-avahi.log"
  return 1
}

stop_test_services() {
  for pid in "${started_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}

start_test_services() {
  start_system_bus
  start_avahi
}
