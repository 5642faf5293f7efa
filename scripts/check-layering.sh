#!/usr/bin/env bash
# Fails when an #include under src/ breaks one of the layering rules that
# docs/ARCHITECTURE.md states (section "Layering"):
#   1. Modules include one way: base -> nothing of ours; core -> base, proto;
#      main actor, user defaults, injector -> base; telemetry -> user defaults,
#      core; telemetry UI -> telemetry, user defaults, core; platform ->
#      injector, main actor, core; the tray application -> everything. Every
#      module may include base.
#   2. Outside a linux/ folder, no file includes a header inside a linux/ folder
#      (of any module): the rest of the code reaches the Linux backing through
#      its module's interface. Exempt are the tray application, which assembles
#      everything, and the files named in `backend_choosers` below: the platform
#      services factory, the one place that picks the desktop's backing, and
#      telemetry's use of libcurl.
#   3. Nothing in a linux/ folder includes the runtime (MacHostCore/Runtime/).
#   4. Only linux/ folders include Avahi's headers, so the runtime compiles
#      without Avahi.
# tools/, tests/ and bench/ are not checked: like the tray application, they
# assemble everything.
#
# Usage: scripts/check-layering.sh [source-tree-root]   (default: this repository)
set -euo pipefail
root=${1:-"$(cd "$(dirname "$0")/.." && pwd)"}
cd "$root/src"

# Rule 1: the project folders a module may include from; the generated messages are "vemora/".
declare -A allowed=(
  [Base]="Base"
  [MacHostCore]="MacHostCore Base vemora"
  [MainActor]="MainActor Base"
  [UserDefaults]="UserDefaults Base"
  [InputInjector]="InputInjector Base"
  [Telemetry]="Telemetry UserDefaults MacHostCore Base vemora"
  [TelemetryUI]="TelemetryUI Telemetry UserDefaults MacHostCore Base vemora"
  [MacHostPlatform]="MacHostPlatform InputInjector MainActor MacHostCore Base vemora"
  [HostMenuApp]="*"
)
# Rule 2's exceptions, paths under src/. An entry that no longer includes a linux/
# header fails the check until it is removed.
backend_choosers=(
  # The factory that assembles every desktop service from its Linux backing:
  # XTest for input, logind for the lock state, PulseAudio for the volume, and the rest.
  MacHostPlatform/MacPlatformServicesFactory.cpp
  # The upload gate and the deployment setting's URL check, both over libcurl, so
  # that the URL checked is the URL sent.
  Telemetry/TelemetryTransport.cpp
  Telemetry/TelemetryDeployment.cpp
)
# Every folder of ours an include can name: the modules, the tools and the test support.
project_folders=" vemora HeadlessHost NowPlayingAdapter support $(ls -d -- */ | tr -d / | tr '\n' ' ') "

failures=0
fail() {
  echo "layering: $1" >&2
  failures=$((failures + 1))
}

# file:line:target for every quoted include of the given files.
quoted_includes() {
  grep -HnoE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^"]+"' "$@" | sed -E 's/:[[:space:]]*#[[:space:]]*include[[:space:]]+"/:/; s/"$//' || true
}

is_backend_chooser() {
  local file=$1 chooser
  for chooser in "${backend_choosers[@]}"; do
    [[ $file == "$chooser" ]] && return 0
  done
  return 1
}

for module_dir in */; do
  module=${module_dir%/}
  if [[ -z ${allowed[$module]+set} ]]; then
    fail "src/$module is a module the layering does not know; add it to scripts/check-layering.sh and docs/ARCHITECTURE.md"
    continue
  fi
  mapfile -t files < <(find "$module" -type f \( -name '*.hpp' -o -name '*.cpp' \))
  ((${#files[@]})) || continue
  while IFS=: read -r file line target; do
    folder=${target%%/*}
    [[ $target == */* && $project_folders == *" $folder "* ]] || continue
    if [[ ${allowed[$module]} != "*" && " ${allowed[$module]} " != *" $folder "* ]]; then
      fail "src/$file:$line includes \"$target\": $module may include only ${allowed[$module]}"
    fi
    if [[ $file == */linux/* ]]; then
      [[ $target == MacHostCore/Runtime/* ]] &&
        fail "src/$file:$line includes \"$target\": a Linux backing never includes the runtime"
    elif [[ $target == */linux/* && ${allowed[$module]} != "*" ]] && ! is_backend_chooser "$file"; then
      fail "src/$file:$line includes \"$target\": outside linux/ a module uses its backing's interface"
    fi
  done < <(quoted_includes "${files[@]}")
  while IFS=: read -r file line _; do
    [[ $file == */linux/* ]] || fail "src/$file:$line includes Avahi outside a linux/ folder"
  done < <(grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<avahi-' "${files[@]}" || true)
done

for chooser in "${backend_choosers[@]}"; do
  if [[ ! -f $chooser ]] || ! quoted_includes "$chooser" | cut -d: -f3- | grep -q '/linux/'; then
    fail "src/$chooser no longer includes a linux/ header; remove it from backend_choosers in scripts/check-layering.sh"
  fi
done

if ((failures)); then
  echo "layering: $failures problem(s); the rules are in docs/ARCHITECTURE.md, section \"Layering\"" >&2
  exit 1
fi
