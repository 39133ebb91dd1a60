#!/usr/bin/env bash
# The demo: the simulated helper on a Mac14,6 (sensors, a Bluetooth report, a phone with a watch)
# serving on a private session bus; both replies printed with the command-line client; then the
# plugins manager's window under Xvfb, shot with its warning hidden and shown (build/demo/*.png).
# Everything it starts is stopped before it exits.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/install-deps.sh
bash scripts/build.sh demo >/dev/null

machine="${1:-$root/fixtures/machines/Mac14,6.json}"
helper="$root/build/bundles/sim/OrreryPluginsManager.app/Contents/Library/LoginItems/com.orrery.OrrerySMCHelper.app/Contents/MacOS/OrrerySMCHelper"
client="$root/build/bin/orrery-client"

work=$(mktemp -d)
bus_pid=""
helper_pid=""
cleanup() {
  [ -n "$helper_pid" ] && kill "$helper_pid" 2>/dev/null && wait "$helper_pid" 2>/dev/null || true
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null && wait "$bus_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home"
export HOME="$work/home"
unset XDG_DATA_HOME XDG_CONFIG_HOME
export ORRERY_SIM_MACHINE="$machine"

dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$work/bus-address" 2>/dev/null &
bus_pid=$!
for _ in $(seq 100); do [ -s "$work/bus-address" ] && break; sleep 0.05; done
export DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus-address")

echo "== starting the simulated helper on $(basename "$machine")"
"$helper" &
helper_pid=$!

for _ in $(seq 100); do "$client" model >/dev/null 2>&1 && break; sleep 0.1; done
echo "== waiting for the Bluetooth readers (the profiler, and the watch reporter read 5 s after its launch)"
for _ in $(seq 60); do
  [ "$("$client" bt 2>/dev/null)" != "{}" ] && break
  sleep 0.5
done

echo
echo "== getModelDatawithReply (sensors)"
"$client" --table model
echo
echo "== getBTDataWithReply (Bluetooth batteries), as JSON"
"$client" bt
if [ -f "$HOME/.local/share/group.com.orrery.shared/Library/Application Support/applewatchbt.json" ]; then
  echo
  echo "== the watch battery file the reporter wrote"
  cat "$HOME/.local/share/group.com.orrery.shared/Library/Application Support/applewatchbt.json"
fi

echo
echo "== the plugins manager's window under Xvfb"
bash "$root/scripts/screenshots.sh" "$root/build/demo"
