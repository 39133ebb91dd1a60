#!/usr/bin/env bash
# Screenshots of the tray monitor under Xvfb, for the README:
#   <folder>/monitor-popup.png  the popup with a day of history (sparklines of the last hour)
#   <folder>/monitor-chart.png  the 24-hour chart of the hottest die sensor
#   <folder>/monitor-tray.png, monitor-tray-dark.png   the monitor's icon in a real X tray (trayer),
#                               on a light and on a dark panel
# <folder> is the first argument, docs/ by default. Everything runs against the simulated helper
# on a private session bus, with a temporary HOME.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/install-deps.sh
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORRERY_WERROR=ON >/dev/null
ninja -C build -j2 OrreryMonitor_sim orrery_monitor_driver OrrerySMCHelper_sim ORYAppleWatchReporter_sim orrery_sim_bluetooth_profiler >/dev/null

out="$(realpath -m "${1:-docs}")"
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" && mkdir -p -m 0700 "$work/runtime"

cat >"$work/session.sh" <<'INNER'
set -euo pipefail
helper="$ORRERY_ROOT/build/bundles/sim/OrreryPluginsManager.app/Contents/Library/LoginItems/com.orrery.OrrerySMCHelper.app/Contents/MacOS/OrrerySMCHelper"
driver="$ORRERY_ROOT/build/tests/monitor/orrery_monitor_driver"
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true' EXIT
"$helper" & pids+=($!)
# The Bluetooth map is there once the profiler and the reporter have run (a few seconds).
for _ in $(seq 60); do
  "$ORRERY_ROOT/build/bin/orrery-client" bt 2>/dev/null | grep -q batteryLevelLeft && break
  sleep 0.5
done
"$driver" popup "$ORRERY_OUT/monitor-popup.png"
"$driver" chart "$ORRERY_OUT/monitor-chart.png" "t:Ts0D"
# A light panel at the top, a dark one at the bottom; the monitor docks into the first tray it finds.
shoot_tray() {  # <output> <trayer colour options...>
  local out=$1; shift
  trayer --edge top --align right --widthtype pixel --width 160 --height 32 --SetDockType false "$@" & local tray=$!
  sleep 1
  "$ORRERY_ROOT/build/bin/sim/OrreryMonitor" & local monitor=$!
  sleep 6
  "$driver" screen "$out" 480 0 160 32
  kill "$monitor" "$tray"; wait "$monitor" "$tray" 2>/dev/null || true
  echo "wrote $out"
}
shoot_tray "$ORRERY_OUT/monitor-tray.png" --transparent false
shoot_tray "$ORRERY_OUT/monitor-tray-dark.png" --transparent true --alpha 0 --tint 0x202020
INNER

HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" ORRERY_ROOT="$root" ORRERY_OUT="$out" \
  ORRERY_SIM_MACHINE="$root/fixtures/machines/Mac14,6.json" DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent \
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 640x480x24" dbus-run-session -- bash "$work/session.sh"
