#!/usr/bin/env bash
# Installs what is missing, starts the system D-Bus and an avahi-daemon where none
# runs (a desktop machine has both; a server or container may not), builds the
# Release build into build/release and runs the tray application, with the host
# inside it, with the arguments given here (its launch options) on the desktop
# session it is started from: that session's X display, session bus and audio
# server. Started with sudo from a desktop, it runs as the user who called sudo,
# since that user's session bus and audio server accept no one else. What the
# session lacks is said before the application starts; the host starts all the
# same, and each service that needs a missing piece answers the phone with an
# error that names it. The application needs the X display for its windows; a
# desktop without a tray gets the main window, which then holds Quit (Ctrl+Q).
# The headless host (build/release/tools/vemora-host-headless) stays a test and
# server tool and is not started here. SIGINT, SIGTERM and SIGHUP are passed on to
# the application, which stops the host in order; services started here are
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

# A warning is shown, never fatal, here: a compiler newer or older than CI's may
# warn where CI's does not.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEMORA_WERROR=OFF >&2
cmake --build build/release --parallel "$(nproc)" --target vemora-host vemora-now-playing-adapter vemora-image-decoder >&2

lacking() { echo "run.sh: $*" >&2; }

# The session's owner, how the host is started as that user, and what its
# environment gains.
run_as=()
host_environment=()
if [ -n "${SUDO_USER:-}" ] && [ "$(id -u "$SUDO_USER")" != 0 ]; then
  uid=$(id -u "$SUDO_USER")
  runtime_dir=/run/user/$uid
  # sudo keeps DISPLAY and XAUTHORITY but not the session's other variables.
  unset DBUS_SESSION_BUS_ADDRESS PULSE_SERVER XDG_RUNTIME_DIR
  host_environment+=(HOME="$(getent passwd "$SUDO_USER" | cut -d: -f6)" USER="$SUDO_USER" LOGNAME="$SUDO_USER"
    XDG_RUNTIME_DIR="$runtime_dir")
  run_as=(setpriv --reuid="$uid" --regid="$(id -g "$SUDO_USER")" --init-groups)
else
  runtime_dir=${XDG_RUNTIME_DIR:-/run/user/$(id -u)}
fi
in_session() { "${run_as[@]}" env "${host_environment[@]}" "$@"; }
wayland_session() {
  [ -n "${WAYLAND_DISPLAY:-}" ] || [ "${XDG_SESSION_TYPE:-}" = wayland ] || compgen -G "$runtime_dir/wayland-[0-9]" >/dev/null
}

# The application's windows need the X display; without one it cannot start.
no_display() {
  lacking "$1: the tray application needs it for its windows and does not start."
  exit 1
}
if [ -z "${DISPLAY:-}" ]; then
  no_display "no X display (DISPLAY is not set)"
elif ! in_session xdpyinfo >/dev/null 2>&1; then
  no_display "the X display $DISPLAY cannot be opened"
elif wayland_session; then
  lacking "this is a Wayland session, which the host does not serve: through the X display $DISPLAY it" \
    "reaches only the windows of X11 applications."
fi

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  if [ -S "$runtime_dir/bus" ]; then
    host_environment+=(DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime_dir/bus")
  else
    lacking "no session bus (DBUS_SESSION_BUS_ADDRESS is not set and $runtime_dir/bus does not exist):" \
      "now playing and the shut-down, restart and log-out dialogs will answer the phone with an error."
  fi
fi

if [ -z "${PULSE_SERVER:-}" ] && [ ! -S "$runtime_dir/pulse/native" ]; then
  lacking "no audio server (PULSE_SERVER is not set and $runtime_dir/pulse/native does not exist):" \
    "volume commands will answer the phone with an error."
fi

if ! output_matches true gdbus call --system --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.NameHasOwner org.freedesktop.login1 2>/dev/null; then
  lacking "logind does not run: the lock state is unknown, which the phone's lock policy takes for locked," \
    "and lock, sleep and the forced shut-down, restart and log-out will answer the phone with an error."
fi

# Without a tray the application says so itself: it asks the desktop the way its
# tray icon will, for a StatusNotifier host on the session bus or an XEmbed tray
# on the X display.
# Not through in_session: the application itself must be the process the signals
# go to.
"${run_as[@]}" env "${host_environment[@]}" build/release/tools/vemora-host "$@" &
host=$!
for signal in INT TERM HUP; do
  trap "kill -$signal $host 2>/dev/null || true" "$signal"
done
# A trapped signal interrupts `wait`; wait again until the application has really
# ended.
status=0
while :; do
  wait "$host" && status=0 || status=$?
  kill -0 "$host" 2>/dev/null || break
done
exit "$status"
