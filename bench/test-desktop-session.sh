# Sourced by the desktop measurements under bench/. start_test_desktop WORK starts
# scripts/test-desktop.sh in the background, its output in WORK, waits for its
# "# ready" line and takes its environment; it sets desktop_pid, which the
# caller's clean-up ends. Without a ready desktop it says why and exits 1.
start_test_desktop() {
  local work=$1
  scripts/test-desktop.sh >"$work/desktop.env" 2>"$work/desktop.log" &
  desktop_pid=$!
  for _ in $(seq 600); do
    grep -q '^# ready' "$work/desktop.env" && break
    kill -0 "$desktop_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q '^# ready' "$work/desktop.env" || {
    echo "the test desktop did not come up:" >&2
    cat "$work/desktop.log" >&2
    exit 1
  }
  # shellcheck disable=SC1091
  source "$work/desktop.env"
}
