# Sourced by scripts/test.sh: starts the services the tests need, on this machine
# only, and exports where the tests find them. Everything started here is stopped
# again by stop_test_services.

source "$(dirname "${BASH_SOURCE[0]}")/services.sh"

start_avahi() {
  export VEMORA_TEST_AVAHI=0
  if avahi_daemon_running; then
    echo "An avahi-daemon that this script did not start is running; the mDNS tests will be skipped."
    return
  fi
  # Loopback only: no test ever sends mDNS traffic to the network.
  start_avahi_daemon "$PWD/tests/avahi-daemon.conf"
  export VEMORA_TEST_AVAHI=1
}

stop_test_services() {
  stop_started_services
}

start_test_services() {
  start_system_bus
  start_avahi
}
