#!/usr/bin/env bash
# Screenshots of the manager window under Xvfb, as the X server shows it, for the README:
#   <folder>/manager.png          the manager in its applications folder (warning hidden)
#   <folder>/manager-warning.png  the manager elsewhere (warning shown)
# <folder> is the first argument, docs/ by default.
# The simulated manager is used, its applications folder given by a machine file; the temporary
# HOME leaves the user's settings and login items alone.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/install-deps.sh
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORRERY_WERROR=ON >/dev/null
ninja -C build OrreryPluginsManager_sim orrery_manager_driver_sim >/dev/null

bundle="$root/build/bundles/sim/OrreryPluginsManager.app"
driver="$root/build/tests/plugins_manager/orrery_manager_driver_sim"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out="${1:-docs}"
mkdir -p "$out"

shoot() {  # <applications folders as a JSON list> <output>
  rm -rf "$work/home" && mkdir -p "$work/home" && mkdir -p -m 0700 "$work/runtime"
  printf '{"applicationsDirectories": %s}\n' "$1" >"$work/machine.json"
  HOME="$work/home" XDG_CONFIG_HOME= XDG_DATA_HOME= XDG_RUNTIME_DIR="$work/runtime" ORRERY_SIM_MACHINE="$work/machine.json" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 800x600x24" "$driver" "$bundle" screenshot "$2"
  echo "wrote $2"
}

shoot "[\"$(dirname "$bundle")\"]" "$out/manager.png"
shoot '[]' "$out/manager-warning.png"
