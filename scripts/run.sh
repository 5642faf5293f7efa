#!/usr/bin/env bash
# Installs what is missing, starts the system D-Bus and an avahi-daemon where none
# answers on it (a desktop machine has both; a server or container may not),
# builds the Release build into build/release and runs the tray application, with
# the host inside it, with the arguments given here (its launch options) on the
# desktop session it is started from. Started with sudo from a terminal of that
# session, only the packages and the daemons are root's: the build and the
# application are the user's who called sudo (their checkout, their files), with
# their umask, in the environment that user's shell handed to sudo (their PATH,
# LANG, XDG_DATA_DIRS, SSH_AUTH_SOCK, XDG_SESSION_*, ...: sudo keeps little of it)
# with the variables given on sudo's command line (`sudo WENDREL_HOST_DRY_RUN=1
# scripts/run.sh`) and the WENDREL_HOST_* ones this script was given, and the
# application runs in the folder they were in (their home when they cannot enter
# it); the apps the phone launches inherit all of it. The avahi-daemon runs as the
# system runs it (as its own user, in its chroot). A session without a session bus
# gets one of the user's for the application's run, which starts no services and
# is stopped when the run ends, so that no library starts a bus that outlives it.
# What the session lacks is said before the application starts; the host starts
# all the same, and each service that needs a missing piece answers the phone with
# an error that names it. The application needs the X display for its windows; a desktop without a
# tray gets the main window, which then holds Quit (Ctrl+Q).
# The headless host (build/release/tools/vemora-host-headless) stays a test and
# server tool and is not started here. SIGINT, SIGTERM and SIGHUP are passed on to
# the application, which stops the host in order; services started here are
# stopped again when it ends, and nothing this script kept is left behind.
set -euo pipefail
# The environment as it was given, before anything here changes it.
mapfile -d '' given_here < <(env -0)
# Given none (env -i), bash makes up a PATH that it does not export, and which
# ends in the current folder: cmake then cannot find its own files.
[[ ${PATH@a} == *x* ]] || export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
default_path=/usr/local/bin:/usr/bin:/bin
# Where the caller was: the application starts there.
caller_folder=$PWD
cd "$(dirname "$0")/.."
repository=$PWD

scripts/setup.sh >&2

lacking() { echo "run.sh: $*" >&2; }

# line_safe TEXT: TEXT as the programs' own lines show text from outside: control
# characters, bidirectional controls, the line and paragraph separators and bytes
# that are not UTF-8 written as escapes ("\x1b", "\u202e", "\xff"), and the
# backslash doubled, so that a value cannot end the line or drive the terminal.
line_safe() {
  /usr/bin/python3 -c '
import os, sys
escapes = {"\n": "\\n", "\r": "\\r", "\t": "\\t", "\\": "\\\\"}
out = []
for c in os.fsencode(sys.argv[1]).decode("utf-8", "surrogateescape"):
    p = ord(c)
    if 0xDC80 <= p <= 0xDCFF:  # a byte that is not UTF-8
        out.append("\\x%02x" % (p - 0xDC00))
    elif c in escapes:
        out.append(escapes[c])
    elif p < 0x20 or p == 0x7F:
        out.append("\\x%02x" % p)
    elif 0x80 <= p <= 0x9F or p in (0x61C, 0x200E, 0x200F) or 0x2028 <= p <= 0x202E or 0x2066 <= p <= 0x2069:
        out.append("\\u%04x" % p)
    else:
        out.append(c)
sys.stdout.buffer.write("".join(out).encode())
' "$1"
}

source scripts/services.sh
# What this script keeps while it runs (the avahi-daemon's log) is in a folder
# made fresh for it, which only its own user (root) can use, and goes with it.
work_folder=$(mktemp -d -t vemora-run.XXXXXXXXXX)
# The session bus started for the application's run, where the session has none:
# its folder, made fresh for it and given to the application's user.
session_bus_folder=""
finish() {
  stop_started_services
  rm -rf "$work_folder" ${session_bus_folder:+"$session_bus_folder"}
}
trap finish EXIT
# A signal before the application runs ends the script, and so the services.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

start_system_bus >&2
avahi_elsewhere=""
if ! system_bus_name_has_owner org.freedesktop.Avahi; then
  if avahi_daemon_running; then
    # Likely on a bus of its own: a second one would stop at its pid file.
    avahi_elsewhere=1
  else
    # The system's own configuration: the host is advertised on every interface.
    # It runs as the system runs it, in the foreground: it drops to the avahi user
    # in its chroot (/etc/avahi), and its process id is the one started here.
    start_avahi_daemon /etc/avahi/avahi-daemon.conf "$work_folder/avahi.log"
  fi
fi

# status_field PID FIELD: a field of the process's status (Uid: its real uid).
status_field() { awk -v field="$2:" '$1 == field { print $2 }' "/proc/$1/status" 2>/dev/null; }

# caller_sudo UID: the sudo above this script that the caller started, the
# nearest one they own (sudo may run the command from a child of its own, which
# holds the same environment and command line).
caller_sudo() {
  local pid=$PPID
  while [ -n "$pid" ] && [ "$pid" -gt 1 ]; do
    if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = sudo ] && [ "$(status_field "$pid" Uid)" = "$1" ]; then
      echo "$pid"
      return
    fi
    pid=$(status_field "$pid" PPid)
  done
  return 1
}

# umask_before_sudo PID UID: the umask of the process that started sudo PID,
# when it is the caller's (their shell): sudo hands its command one of its own.
umask_before_sudo() {
  local pid=$1
  while [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = sudo ]; do pid=$(status_field "$pid" PPid); done
  [ -n "$pid" ] && [ "$(status_field "$pid" Uid)" = "$2" ] && status_field "$pid" Umask
}

# sudo_line_variables PID: the names given as NAME=value on sudo's command line,
# read as sudo reads its words: options (some take the next word), and NAME=value
# words among them, up to `--` or the command (a word without "=" or beginning
# with "/").
sudo_line_variables() {
  local words=() index word rest
  mapfile -d '' words <"/proc/$1/cmdline" || return 0
  for ((index = 1; index < ${#words[@]}; index++)); do
    word=${words[index]}
    case $word in
      -- | /*) return ;;
      --chdir | --chroot | --close-from | --command-timeout | --group | --host | --other-user | --prompt | --role | \
        --type | --user) ((index += 1)) ;;
      --*) ;;
      -?*)
        # Short options together: the first that takes a value takes the rest of
        # the word, or else the next word (-h only its own word's rest).
        rest=${word#-}
        while [ -n "$rest" ]; do
          case ${rest:0:1} in
            [CDgpRrTtUu])
              [ -z "${rest:1}" ] && ((index += 1))
              break
              ;;
            h) break ;;
          esac
          rest=${rest:1}
        done
        ;;
      [A-Za-z_]*=*) printf '%s\n' "${word%%=*}" ;;
      *) return ;;
    esac
  done
}

# The application's user, how it is started as that user, and its environment:
# one NAME=VALUE a word, nothing of sudo's own (SUDO_*), no exported shell
# functions, and PWD only once the folder is known.
run_as=()
given=()
overriding=()
caller_umask=""
if [ -n "${SUDO_USER:-}" ] && [ "$(id -u "$SUDO_USER")" != 0 ]; then
  uid=$(id -u "$SUDO_USER")
  run_as=(setpriv --reuid="$uid" --regid="$(id -g "$SUDO_USER")" --init-groups)
  if sudo_pid=$(caller_sudo "$uid"); then
    mapfile -d '' given <"/proc/$sudo_pid/environ" || given=()
    mapfile -t overriding < <(sudo_line_variables "$sudo_pid")
    caller_umask=$(umask_before_sudo "$sudo_pid" "$uid") || caller_umask=""
  fi
  if [ ${#given[@]} -eq 0 ]; then
    lacking "the environment of the shell that called sudo cannot be read: the application runs with a" \
      "minimal one (no XDG_DATA_DIRS: apps installed only for the session are not listed)."
    given=(HOME="$(getent passwd "$SUDO_USER" | cut -d: -f6)" USER="$SUDO_USER" LOGNAME="$SUDO_USER"
      "${DISPLAY:+DISPLAY=$DISPLAY}" "${XAUTHORITY:+XAUTHORITY=$XAUTHORITY}")
  fi
else
  uid=$(id -u)
  given=("${given_here[@]}")
fi
session_environment=()
for variable in "${given[@]}"; do
  [[ $variable =~ ^[A-Za-z_][A-Za-z0-9_]*= && $variable != SUDO_* && $variable != PWD=* ]] &&
    session_environment+=("$variable")
done
# set_in_session NAME=VALUE: the variable in the application's environment, in
# place of what it held.
set_in_session() {
  local index
  for index in "${!session_environment[@]}"; do
    [[ ${session_environment[index]} == "${1%%=*}="* ]] && unset 'session_environment[index]'
  done
  session_environment+=("$1")
}
# What the caller gave for this run wins over their shell's: the variables on
# sudo's command line and this script's own (WENDREL_HOST_*), as they reached it.
for variable in "${given_here[@]}"; do
  name=${variable%%=*}
  if [[ $name == WENDREL_HOST_* ]] || [[ " ${overriding[*]} " == *" $name "* ]]; then
    [[ $name =~ ^[A-Za-z_][A-Za-z0-9_]*$ && $name != SUDO_* && $name != PWD ]] && set_in_session "$variable"
  fi
done
# session_value NAME: the variable's value in the application's environment.
session_value() {
  local variable
  for variable in "${session_environment[@]}"; do
    [[ $variable == "$1="* ]] && printf '%s' "${variable#*=}" && return
  done
  return 0
}
[ -n "$(session_value PATH)" ] || session_environment+=(PATH="$default_path")
in_session() { "${run_as[@]}" env -i "${session_environment[@]}" "$@"; }
in_checkout() { "${run_as[@]}" env -i -C "$repository" "${session_environment[@]}" "$@"; }

# The build is the caller's too, with their umask: the daemons above keep root's.
[ -z "$caller_umask" ] || umask "$caller_umask"
if [ ${#run_as[@]} -gt 0 ]; then
  for build_folder in "$repository/build/release" "$repository/build" "$repository"; do
    [ -e "$build_folder" ] && break
  done
  if ! in_session test -w "$build_folder"; then
    blocker=$build_folder
  else
    blocker=$(find "$repository/build/release" ! -user "$uid" -print -quit 2>/dev/null || true)
  fi
  if [ -n "$blocker" ]; then
    lacking "the build runs as $(line_safe "$SUDO_USER"), who cannot write $(line_safe "$blocker"): remove what an" \
      "earlier run built as root (sudo rm -rf build/release), or run from a checkout of their own."
    exit 1
  fi
fi
# A warning is shown, never fatal, here: a compiler newer or older than CI's may
# warn where CI's does not.
in_checkout cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEMORA_WERROR=OFF >&2
in_checkout cmake --build build/release --parallel "$(nproc)" \
  --target vemora-host vemora-now-playing-adapter vemora-image-decoder >&2

if [ -n "$avahi_elsewhere" ]; then
  lacking "an avahi-daemon runs, but none answers on the system bus (org.freedesktop.Avahi has no owner there), and" \
    "a second one would not start: until one answers there, phones do not find this computer and the nearby-devices" \
    "permission needs setup."
fi

runtime_dir=$(session_value XDG_RUNTIME_DIR)
if [ -z "$runtime_dir" ] && [ -d "/run/user/$uid" ]; then
  runtime_dir=/run/user/$uid
  session_environment+=(XDG_RUNTIME_DIR="$runtime_dir")
fi
runtime_dir=${runtime_dir:-/run/user/$uid}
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
  no_display "the X display $(line_safe "$display") cannot be opened"
elif wayland_session; then
  lacking "this is a Wayland session, which the host does not serve: through the X display $(line_safe "$display")" \
    "it reaches only the windows of X11 applications."
fi

# bus_address_value TEXT: TEXT as a value in a D-Bus address, every byte but
# [-0-9A-Za-z_/.\*] written as %XX.
bus_address_value() {
  local LC_ALL=C text=$1 index character escaped=""
  for ((index = 0; index < ${#text}; index++)); do
    character=${text:index:1}
    if [[ $character == [-0-9A-Za-z_/.\\*] ]]; then
      escaped+=$character
    else
      escaped+=$(printf '%%%02x' "'$character")
    fi
  done
  printf '%s' "$escaped"
}

# start_session_bus_for_the_run: a session bus of the application's user, in a
# folder made fresh for it, that starts no service of its own (no service
# folders): without one, GLib and libdbus in the application, the now-playing
# adapter and the apps the phone opens would each start a bus through
# dbus-launch, which outlives the run. Its address goes to the application; its
# process id is the one it prints, and it is stopped when the script ends.
start_session_bus_for_the_run() {
  session_bus_folder=$(mktemp -d -t vemora-session-bus.XXXXXXXXXX)
  # The escaped address holds nothing that XML reads otherwise.
  cat >"$session_bus_folder/bus.conf" <<CONFIG
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$(bus_address_value "$session_bus_folder/bus")</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONFIG
  chmod 0644 "$session_bus_folder/bus.conf"
  chown "$uid" "$session_bus_folder"
  local printed
  printed=$(in_session "$(command -v dbus-daemon)" --config-file="$session_bus_folder/bus.conf" --nopidfile --fork \
    --print-address=1 --print-pid=1) || {
    echo "run.sh: the session bus for this run did not start" >&2
    return 1
  }
  started_pids+=("$(sed -n 2p <<<"$printed")")
  set_in_session DBUS_SESSION_BUS_ADDRESS="$(sed -n 1p <<<"$printed")"
}

if [ -z "$(session_value DBUS_SESSION_BUS_ADDRESS)" ]; then
  if [ -S "$runtime_dir/bus" ]; then
    session_environment+=(DBUS_SESSION_BUS_ADDRESS="unix:path=$(bus_address_value "$runtime_dir/bus")")
  else
    start_session_bus_for_the_run
    lacking "no session bus (DBUS_SESSION_BUS_ADDRESS is not set and $(line_safe "$runtime_dir/bus") does not" \
      "exist): one is started for this run and stopped when it ends; it starts no services, so now playing shows" \
      "only the players of apps the phone opens, and the shut-down, restart and log-out dialogs will answer the" \
      "phone with an error."
  fi
fi

if [ -z "$(session_value PULSE_SERVER)" ] && [ ! -S "$runtime_dir/pulse/native" ]; then
  lacking "no audio server (PULSE_SERVER is not set and $(line_safe "$runtime_dir/pulse/native") does not exist):" \
    "volume commands will answer the phone with an error."
fi

if ! system_bus_name_has_owner org.freedesktop.login1; then
  lacking "logind does not run: the lock state is unknown, which the phone's lock policy takes for locked, so the" \
    "phone's media (volume too), clipboard, browser and app commands, its state subscriptions and every system" \
    "command (shut down, restart, sleep, log out, lock, show desktop) are refused; typing and the pointer still work."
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
