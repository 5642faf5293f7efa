#!/usr/bin/env bash
# Brings the test desktop of scripts/test.sh up for a shell of your own: starts it
# (see scripts/test-services.sh for what it holds), prints the `export` lines that
# point a shell at it on standard output, then a line "# ready", and keeps it up
# until this script is stopped (SIGTERM, SIGINT or SIGHUP), which stops every
# service it started. Progress goes to standard error. For example:
#
#   scripts/test-desktop.sh >/tmp/desktop.env & desktop=$!
#   for _ in $(seq 300); do grep -q '^# ready' /tmp/desktop.env && break; kill -0 $desktop || break; sleep 0.1; done
#   source /tmp/desktop.env
#   build/<dir>/tests/.../some_x11_tests
#   kill $desktop
#
# The variables printed are the ones the tests read; it exits non-zero, having
# stopped what it started, when a service does not come up.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/test-services.sh
trap stop_test_services EXIT
trap 'exit 0' TERM INT HUP
start_test_services

for variable in DBUS_SYSTEM_BUS_ADDRESS VEMORA_TEST_AVAHI XDG_SESSION_ID VEMORA_TEST_LOGIND DISPLAY \
  DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR PULSE_SERVER VEMORA_TEST_DESKTOP; do
  printf 'export %s=%q\n' "$variable" "${!variable}"
done
echo "# ready"

# A signal interrupts `wait` at once, where it would wait for a `sleep` to end.
sleep infinity &
sleeper=$!
started_pids+=("$sleeper")
wait "$sleeper"
