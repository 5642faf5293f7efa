#!/usr/bin/env bash
# Installs what is missing, starts the system D-Bus and an avahi-daemon where none
# runs (a desktop machine has both; a server or container may not), builds the
# Release build into build/release and runs the tray application, with the host
# inside it, with the arguments given here (its launch options) on the desktop
# session it is started from. Started with sudo from a terminal of that session,
# it runs as the user who called sudo, in the environment that user's shell handed
# to sudo (their PATH, LANG, XDG_DATA_DIRS, SSH_AUTH_SOCK, XDG_SESSION_*, ...: sudo
# keeps little of it) and in the folder they were in (their home when they cannot
# enter it); the apps the phone launches inherit both. What the session lacks is
# said before the application starts; the host starts all the same, and each
# service that needs a missing piece answers the phone with an error that names
# it. The application needs the X display for its windows; a desktop without a
# tray gets the main window, which then holds Quit (Ctrl+Q).
# The headless host (build/release/tools/vemora-host-headless) stays a test and
# server tool and is not started here. SIGINT, SIGTERM and SIGHUP are passed on to
# the application, which stops the host in order; services started here are
# stopped again when it ends.
set -euo pipefail
# Where the caller was: the application starts there.
caller_folder=$PWD
cd "$(dirname "$0")/.."
repository=$PWD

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

# The environment the caller's shell handed to sudo: that of the nearest sudo
# above this script that the caller started (sudo may run the command from a
# child of its own, which holds the same environment).
environment_given_to_sudo() {
  local pid=$PPID
  while [ "$pid" -gt 1 ]; do
    if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = sudo ] &&
      [ "$(awk '/^Uid:/ {print $2}' "/proc/$pid/status" 2>/dev/null)" = "$1" ]; then
      cat "/proc/$pid/environ"
      return
    fi
    pid=$(awk '/^PPid:/ {print $2}' "/proc/$pid/status" 2>/dev/null) || return 1
  done
  return 1
}

# The application's user, how it is started as that user, and its environment:
# one NAME=VALUE a word, nothing of sudo's own (SUDO_*), no exported shell
# functions, and PWD only once the folder is known.
run_as=()
given=()
if [ -n "${SUDO_USER:-}" ] && [ "$(id -u "$SUDO_USER")" != 0 ]; then
  uid=$(id -u "$SUDO_USER")
  run_as=(setpriv --reuid="$uid" --regid="$(id -g "$SUDO_USER")" --init-groups)
  if ! mapfile -d '' given < <(environment_given_to_sudo "$uid") || [ ${#given[@]} -eq 0 ]; then
    lacking "the environment of the shell that called sudo cannot be read: the application runs with a" \
      "minimal one (no XDG_DATA_DIRS: apps installed only for the session are not listed)."
    given=(HOME="$(getent passwd "$SUDO_USER" | cut -d: -f6)" USER="$SUDO_USER" LOGNAME="$SUDO_USER"
      PATH=/usr/local/bin:/usr/bin:/bin "${DISPLAY:+DISPLAY=$DISPLAY}" "${XAUTHORITY:+XAUTHORITY=$XAUTHORITY}")
  fi
else
  uid=$(id -u)
  mapfile -d '' given < <(env -0)
fi
session_environment=()
for variable in "${given[@]}"; do
  [[ $variable =~ ^[A-Za-z_][A-Za-z0-9_]*= && $variable != SUDO_* && $variable != PWD=* ]] &&
    session_environment+=("$variable")
done
# session_value NAME: the variable's value in the application's environment.
session_value() {
  local variable
  for variable in "${session_environment[@]}"; do
    [[ $variable == "$1="* ]] && printf '%s' "${variable#*=}" && return
  done
  return 0
}
runtime_dir=$(session_value XDG_RUNTIME_DIR)
if [ -z "$runtime_dir" ] && [ -d "/run/user/$uid" ]; then
  runtime_dir=/run/user/$uid
  session_environment+=(XDG_RUNTIME_DIR="$runtime_dir")
fi
runtime_dir=${runtime_dir:-/run/user/$uid}
in_session() { "${run_as[@]}" env -i "${session_environment[@]}" "$@"; }
wayland_session() {
  [ -n "$(session_value WAYLAND_DISPLAY)" ] || [ "$(session_value XDG_SESSION_TYPE)" = wayland ] ||
    compgen -G "$runtime_dir/wayland-[0-9]" >/dev/null
}

# The application's windows need the X display; without one it cannot start.
no_display() {
  lacking "$1: the tray application needs it for its windows and does not start."
  exit 1
}
display=$(session_value DISPLAY)
if [ -z "$display" ]; then
  no_display "no X display (DISPLAY is not set)"
elif ! in_session /usr/bin/xdpyinfo >/dev/null 2>&1; then
  no_display "the X display $display cannot be opened"
elif wayland_session; then
  lacking "this is a Wayland session, which the host does not serve: through the X display $display it" \
    "reaches only the windows of X11 applications."
fi

if [ -z "$(session_value DBUS_SESSION_BUS_ADDRESS)" ]; then
  if [ -S "$runtime_dir/bus" ]; then
    session_environment+=(DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime_dir/bus")
  else
    lacking "no session bus (DBUS_SESSION_BUS_ADDRESS is not set and $runtime_dir/bus does not exist):" \
      "now playing and the shut-down, restart and log-out dialogs will answer the phone with an error."
  fi
fi

if [ -z "$(session_value PULSE_SERVER)" ] && [ ! -S "$runtime_dir/pulse/native" ]; then
  lacking "no audio server (PULSE_SERVER is not set and $runtime_dir/pulse/native does not exist):" \
    "volume commands will answer the phone with an error."
fi

if ! output_matches true gdbus call --system --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.NameHasOwner org.freedesktop.login1 2>/dev/null; then
  lacking "logind does not run: the lock state is unknown, which the phone's lock policy takes for locked," \
    "and lock, sleep and the forced shut-down, restart and log-out will answer the phone with an error."
fi

# The caller's folder, else their home (sudo -i leaves one in root's home, which
# the user cannot enter).
for folder in "$caller_folder" "$(session_value HOME)" /; do
  [ -n "$folder" ] && "${run_as[@]}" env -C "$folder" true 2>/dev/null && break
done

# Without a tray the application says so itself: it asks the desktop the way its
# tray icon will, for a StatusNotifier host on the session bus or an XEmbed tray
# on the X display.
# Not through in_session: the application itself must be the process the signals
# go to.
"${run_as[@]}" env -i -C "$folder" "${session_environment[@]}" PWD="$folder" \
  "$repository/build/release/tools/vemora-host" "$@" &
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
