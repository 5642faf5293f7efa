#!/usr/bin/env bash
# Fails when an #include goes the wrong way between the modules under src/:
#   core -> proto; main actor, user defaults, injector -> core;
#   telemetry -> user defaults, core; telemetry's Qt widgets -> telemetry; platform -> injector, main actor, core;
#   the tray application (and tools/, bench/, tests/) -> everything.
# Inside the core, the rest of the core reaches a desktop backend only through its
# interface: no file outside a linux/ folder includes one inside it, nothing in a
# linux/ folder includes the runtime, and only linux/ folders include Avahi. So the
# runtime compiles without Avahi.
#
# Usage: scripts/check-layering.sh [source-tree-root]   (default: this repository)
set -euo pipefail
root=${1:-"$(cd "$(dirname "$0")/.." && pwd)"}
cd "$root/src"

# The project folders a module may include from; the generated messages are "vemora/".
declare -A allowed=(
  [MacHostCore]="MacHostCore vemora"
  [MainActor]="MainActor MacHostCore vemora"
  [UserDefaults]="UserDefaults MacHostCore vemora"
  [InputInjector]="InputInjector MacHostCore vemora"
  [Telemetry]="Telemetry UserDefaults MacHostCore vemora"
  [TelemetryUI]="TelemetryUI Telemetry UserDefaults MacHostCore vemora"
  [MacHostPlatform]="MacHostPlatform InputInjector MainActor MacHostCore vemora"
  [HostMenuApp]="*"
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

for module_dir in */; do
  module=${module_dir%/}
  if [[ -z ${allowed[$module]+set} ]]; then
    fail "src/$module is a module the layering does not know; add it to scripts/check-layering.sh"
    continue
  fi
  [[ ${allowed[$module]} == "*" ]] && continue
  mapfile -t files < <(find "$module" -type f \( -name '*.hpp' -o -name '*.cpp' \))
  ((${#files[@]})) || continue
  while IFS=: read -r file line target; do
    folder=${target%%/*}
    [[ $target == */* && $project_folders == *" $folder "* ]] || continue
    [[ " ${allowed[$module]} " == *" $folder "* ]] ||
      fail "src/$file:$line includes \"$target\": $module may include only ${allowed[$module]}"
  done < <(quoted_includes "${files[@]}")
done

if [[ -d MacHostCore ]]; then
  mapfile -t core_files < <(find MacHostCore -type f \( -name '*.hpp' -o -name '*.cpp' \))
  while IFS=: read -r file line target; do
    if [[ $file == */linux/* ]]; then
      [[ $target == MacHostCore/Runtime/* ]] &&
        fail "src/$file:$line includes \"$target\": a desktop backend never includes the runtime"
    else
      [[ $target == */linux/* ]] &&
        fail "src/$file:$line includes \"$target\": outside linux/ the core uses the backend's interface"
    fi
  done < <(quoted_includes "${core_files[@]}")
  while IFS=: read -r file line _; do
    [[ $file == */linux/* ]] || fail "src/$file:$line includes Avahi outside a linux/ folder"
  done < <(grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<avahi-' "${core_files[@]}" || true)
fi

if ((failures)); then
  echo "layering: $failures include(s) go the wrong way (DESIGN.md §1)" >&2
  exit 1
fi
