#!/usr/bin/env bash
# One activation check of the package check:
#   package-check-activation.sh <orrery-client> <helper program> <bus daemon command...>
# Starts the bus daemon (which must take --nofork and --print-address), checks that nobody owns the
# helper's name but that the bus can start it, calls `<orrery-client> model` once, and checks that
# the call started <helper program>, which answered; that a second helper ends at once; then
# `--table` and busctl's view of it.
# Stops the helper and the bus before it exits.
set -euo pipefail
client=$1 helper=$2
shift 2
identifier=com.orrery.OrrerySMCHelper
work=$(mktemp -d)
bus_pid="" helper_pid=""
cleanup() {
  [ -n "$helper_pid" ] && kill "$helper_pid" 2>/dev/null || true
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null && wait "$bus_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "package-check: FAILED: $*" >&2; exit 1; }
bus() {  # <method> [args...]: a call to the bus itself
  dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus "org.freedesktop.DBus.$1" "${@:2}"
}

"$@" --nofork --print-address=3 3>"$work/address" 2>"$work/bus.err" &
bus_pid=$!
for _ in $(seq 100); do [ -s "$work/address" ] && break; sleep 0.05; done
[ -s "$work/address" ] || fail "the bus did not start: $(cat "$work/bus.err")"
export DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/address")

[ "$(bus NameHasOwner "string:$identifier" | xargs)" = "boolean false" ] || fail "a helper already runs on the new bus"
bus ListActivatableNames | grep -qw "$identifier" || fail "the bus cannot start $identifier"
echo "before: $identifier has no owner, and the bus can start it"

set +e
"$client" model >"$work/reply" 2>"$work/client.err"
status=$?
set -e
[ "$status" -eq 0 ] || fail "orrery-client model exited $status: $(cat "$work/client.err")"
helper_pid=$(bus GetConnectionUnixProcessID "string:$identifier" | awk '{print $2}')
started=$(readlink "/proc/$helper_pid/exe")
[ "$started" = "$helper" ] || fail "the bus started $started, not $helper"
echo "orrery-client model: exit 0; the call started $started (pid $helper_pid), which answered:"
cat "$work/reply"
head -c 1 "$work/reply" | grep -qF '{' || fail "the reply is not JSON"
# A second helper (as autostart or the unit would start beside the activated one) finds the name
# taken and ends at once.
set +e
second=$(timeout 10 "$helper" 2>&1)
status=$?
set -e
[ "$status" -eq 1 ] || fail "a second helper exited $status (124: still running after 10 s), not 1"
echo "a second helper: exit 1 at once: $second"
echo "orrery-client --table model:"
"$client" --table model
echo "busctl --user introspect $identifier /com/orrery/OrrerySMCHelper:"
busctl --user introspect "$identifier" /com/orrery/OrrerySMCHelper com.orrery.ORYXPCRequestData
