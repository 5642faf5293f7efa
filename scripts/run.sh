#!/usr/bin/env bash
# Installs what is missing, starts the system D-Bus and an avahi-daemon where none
# runs (a desktop machine has both; a server or container may not), builds the
# Release host into build/release and runs the headless host with the arguments
# given here (see `vemora-host-headless --help` for them). Standard output is the
# host's display, with the pairing URL; everything else goes to standard error.
# SIGINT, SIGTERM and SIGHUP are passed on to the host; services started here are
# stopped again when it ends.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh >&2

source scripts/services.sh
trap stop_started_services EXIT
start_system_bus >&2
if ! avahi_daemon_running; then
  # The system's own configuration: the host is advertised on every interface.
  start_avahi_daemon /etc/avahi/avahi-daemon.conf /tmp/vemora-avahi.log
fi

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >&2
cmake --build build/release --parallel "$(nproc)" --target vemora-host-headless >&2

build/release/tools/vemora-host-headless "$@" &
host=$!
for signal in INT TERM HUP; do
  trap "kill -$signal $host 2>/dev/null || true" "$signal"
done
# A trapped signal interrupts `wait`; wait again until the host has really ended.
status=0
while :; do
  wait "$host" && status=0 || status=$?
  kill -0 "$host" 2>/dev/null || break
done
exit "$status"
