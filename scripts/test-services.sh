# Sourced by scripts/test.sh and scripts/test-desktop.sh: start_test_services starts
# the test desktop the tests need and exports where they find it; everything it
# started is stopped again, each process by its id, by stop_test_services.
#
# All of it stays on this machine: unix sockets in a private folder (or the X
# server's own), no TCP listener, and an avahi-daemon on the loopback interface
# only. The exported variables, which the tests read:
#   DBUS_SYSTEM_BUS_ADDRESS  a private system bus: the test avahi-daemon and the
#                            logind mock, never the machine's own system bus
#   VEMORA_TEST_AVAHI=1      the avahi-daemon is ours (0: another one runs, which
#                            is left alone, and the mDNS tests skip)
#   XDG_SESSION_ID           the logind mock's one active session
#   VEMORA_TEST_LOGIND=1     the logind mock answers
#   DISPLAY                  Xvfb with openbox
#   DBUS_SESSION_BUS_ADDRESS a session bus with the accessibility bus on it, and
#                            accessibility switched on
#   XDG_RUNTIME_DIR          private; PulseAudio with a null sink as the default
#                            sink listens in it (also named by PULSE_SERVER)
#   VEMORA_TEST_DESKTOP=1    all of the above is up

source "$(dirname "${BASH_SOURCE[0]}")/services.sh"

vemora_tests_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../tests" && pwd)
# The private folder: sockets, the runtime folder, the services' logs.
test_desktop_dir=""

start_private_system_bus() {
  start_dbus_daemon "$vemora_tests_dir/dbus-system-bus.conf" "unix:path=$test_desktop_dir/system_bus_socket" ||
    return 1
  export DBUS_SYSTEM_BUS_ADDRESS=$started_bus_address
}

start_avahi() {
  export VEMORA_TEST_AVAHI=0
  if avahi_daemon_running; then
    echo "An avahi-daemon that this script did not start is running; the mDNS tests will be skipped." >&2
    return
  fi
  # Loopback only: no test ever sends mDNS traffic to the network. It stays the
  # user's who runs the tests, outside a chroot and without resource limits.
  start_avahi_daemon "$vemora_tests_dir/avahi-daemon.conf" "$test_desktop_dir/avahi.log" --no-drop-root --no-chroot \
    --no-rlimits || return 1
  export VEMORA_TEST_AVAHI=1
}

logind_mock_answers() {
  gdbus call --address "$DBUS_SYSTEM_BUS_ADDRESS" --dest org.freedesktop.login1 --object-path /org/freedesktop/login1 \
    --method org.freedesktop.login1.Manager.ListSessions
}

# Started once DISPLAY is known: the mock gives its sessions the display it was
# started with.
start_logind_mock() {
  local log=$test_desktop_dir/logind-mock.log
  start_background "$log" env PYTHONUNBUFFERED=1 /usr/bin/python3 -m dbusmock --system --template logind
  await_service "The logind mock" "$started_pid" 15 "$log" logind_mock_answers || return 1
  gdbus call --address "$DBUS_SYSTEM_BUS_ADDRESS" --dest org.freedesktop.login1 --object-path /org/freedesktop/login1 \
    --method org.freedesktop.DBus.Mock.AddSession c1 seat0 "$(id -u)" "$(id -un)" true >/dev/null || {
    echo "The logind mock refused its active session" >&2
    return 1
  }
  export XDG_SESSION_ID=c1 VEMORA_TEST_LOGIND=1
}

x_display_answers() {
  grep -q '^[0-9]' "$test_desktop_dir/display" && DISPLAY=":$(head -n 1 "$test_desktop_dir/display")" xdpyinfo
}

# Xvfb picks a free display itself and writes its number to the file given.
# -noreset: by default the server resets when its last client leaves, and drops
# the connection of a client that arrives meanwhile, such as the window manager
# starting right after the probe above has disconnected.
start_xvfb() {
  local log=$test_desktop_dir/xvfb.log
  Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1920x1080x24 3>"$test_desktop_dir/display" >"$log" 2>&1 &
  started_pids+=("$!")
  await_service Xvfb "$!" 15 "$log" x_display_answers || return 1
  export DISPLAY=":$(head -n 1 "$test_desktop_dir/display")"
}

window_manager_runs() {
  output_matches 'window id' xprop -root _NET_SUPPORTING_WM_CHECK
}

start_window_manager() {
  local log=$test_desktop_dir/openbox.log
  start_background "$log" openbox --sm-disable
  await_service openbox "$started_pid" 10 "$log" window_manager_runs
}

start_session_bus() {
  start_dbus_daemon /usr/share/dbus-1/session.conf "unix:path=$test_desktop_dir/session_bus_socket" || return 1
  export DBUS_SESSION_BUS_ADDRESS=$started_bus_address
}

accessibility_bus_address() {
  local reply
  reply=$(gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress) &&
    sed -n "s/^('\(.*\)',)$/\1/p" <<<"$reply"
}

accessibility_registry_answers() {
  local address
  address=$(accessibility_bus_address) && [ -n "$address" ] &&
    output_matches true gdbus call --address "$address" --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner org.a11y.atspi.Registry
}

# The launcher runs the accessibility bus (a bus of its own, in XDG_RUNTIME_DIR) and
# ends it when it ends. Accessibility is switched on, as an assistive tool in the
# session does, so that toolkits (Qt among them) expose their applications; the
# launcher keeps that setting in memory, not in the user's settings. The registry is
# started here rather than activated by that bus, so that it too is stopped by its id.
start_accessibility_bus() {
  local log=$test_desktop_dir/at-spi-bus-launcher.log
  start_background "$log" env GSETTINGS_BACKEND=memory /usr/libexec/at-spi-bus-launcher --launch-immediately
  await_service "The accessibility bus" "$started_pid" 10 "$log" accessibility_bus_address || return 1
  gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
    --method org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<true>' >/dev/null || {
    echo "The accessibility bus did not let accessibility be switched on" >&2
    return 1
  }
  log=$test_desktop_dir/at-spi2-registryd.log
  start_background "$log" /usr/libexec/at-spi2-registryd
  await_service "The accessibility registry" "$started_pid" 10 "$log" accessibility_registry_answers
}

default_sink_is_null_sink() {
  output_matches '^Default Sink: vemora_null$' pactl info
}

# PulseAudio refuses root without --system=false; its home (cookie, state) is
# private too, and clients connect anonymously to the socket in XDG_RUNTIME_DIR.
start_pulseaudio() {
  local log=$test_desktop_dir/pulseaudio.log socket=$XDG_RUNTIME_DIR/pulse/native
  mkdir -p "$test_desktop_dir/pulse-home" || return 1
  start_background "$log" env HOME="$test_desktop_dir/pulse-home" pulseaudio --daemonize=no --system=false \
    --disallow-exit --exit-idle-time=-1 -n --load="module-native-protocol-unix auth-anonymous=1 socket=$socket" \
    --load="module-null-sink sink_name=vemora_null"
  export PULSE_SERVER=unix:$socket
  await_service PulseAudio "$started_pid" 15 "$log" default_sink_is_null_sink
}

stop_test_services() {
  stop_started_services
  if [ -n "$test_desktop_dir" ]; then rm -rf "$test_desktop_dir"; fi
  test_desktop_dir=""
}

start_test_services() {
  local began
  began=$(date +%s.%N)
  test_desktop_dir=$(mktemp -d "${TMPDIR:-/tmp}/vemora-desktop.XXXXXX") || return 1
  export XDG_RUNTIME_DIR=$test_desktop_dir/runtime
  mkdir -m 0700 "$XDG_RUNTIME_DIR" || return 1
  start_private_system_bus || return 1
  start_avahi || return 1
  start_xvfb || return 1
  start_window_manager || return 1
  start_logind_mock || return 1
  start_session_bus || return 1
  start_accessibility_bus || return 1
  start_pulseaudio || return 1
  export VEMORA_TEST_DESKTOP=1
  echo "Test desktop up in $(awk "BEGIN { printf \"%.1f\", $(date +%s.%N) - $began }") s on display $DISPLAY," \
    "in $test_desktop_dir" >&2
}
