#!/usr/bin/env bash
# The test desktop that scripts/test.sh starts, seen through the tools a user has:
# the X server and its window manager, the null sink as PulseAudio's default sink,
# the logind mock's active session on the private system bus, and the accessibility
# bus on the session bus, switched on. Exits 77 (skipped) when no test desktop was started.
set -uo pipefail

if [ "${VEMORA_TEST_DESKTOP:-}" != 1 ]; then
  echo "no test desktop (VEMORA_TEST_DESKTOP is not 1: scripts/test.sh or scripts/test-desktop.sh starts it); skipped"
  exit 77
fi

source "$(dirname "${BASH_SOURCE[0]}")/../scripts/test-services.sh"

failures=0
check() {
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}

# The default sink is there and is driven by the null-sink module.
default_sink_is_null_sink() {
  local sink
  sink=$(pactl info | sed -n 's/^Default Sink: //p')
  [ -n "$sink" ] && output_matches "^[0-9]+\s+$sink\s+module-null-sink\.c\s" pactl list short sinks
}

# The address names a private bus: the machine's own would carry real power-off calls.
system_bus_is_private() {
  case "$DBUS_SYSTEM_BUS_ADDRESS" in
    "" | *unix:path=/run/dbus/system_bus_socket* | *unix:path=/var/run/dbus/system_bus_socket*) return 1 ;;
  esac
  [ "$DBUS_SYSTEM_BUS_ADDRESS" != "$DBUS_SESSION_BUS_ADDRESS" ]
}

logind_lists_the_active_session() {
  local session=/org/freedesktop/login1/session/$XDG_SESSION_ID
  output_matches "\\('$XDG_SESSION_ID', uint32 $(id -u), '[^']*', '[^']*', objectpath '$session'\\)" \
    gdbus call --address "$DBUS_SYSTEM_BUS_ADDRESS" --dest org.freedesktop.login1 \
    --object-path /org/freedesktop/login1 --method org.freedesktop.login1.Manager.ListSessions &&
    output_matches '^\(<true>,\)$' gdbus call --address "$DBUS_SYSTEM_BUS_ADDRESS" --dest org.freedesktop.login1 \
      --object-path "$session" --method org.freedesktop.DBus.Properties.Get org.freedesktop.login1.Session Active
}

check "xdpyinfo answers on $DISPLAY" output_matches "^name of display: +$DISPLAY\$" xdpyinfo
check "a window manager runs" window_manager_runs
check "pactl info names the null sink as the default sink" default_sink_is_null_sink
check "the system bus is a private one" system_bus_is_private
check "the logind mock lists session $XDG_SESSION_ID as active" logind_lists_the_active_session
# The registry, through which clients see applications, answers on the accessibility
# bus whose address the session bus gives.
check "the accessibility bus and its registry answer" accessibility_registry_answers
check "accessibility is switched on" output_matches '^\(<true>,\)$' gdbus call --session --dest org.a11y.Bus \
  --object-path /org/a11y/bus --method org.freedesktop.DBus.Properties.Get org.a11y.Status IsEnabled
[ "$failures" -eq 0 ]
