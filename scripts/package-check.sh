#!/usr/bin/env bash
# Builds the .deb (and the .rpm where rpmbuild exists) and checks that it installs a working
# session service, then does the same for a per-user install from source:
#   1. the package: built from build-pkg/ (prefix /usr, applications folder /usr/lib/orrery),
#      lintian without errors (its other findings printed), its control fields and file list,
#      desktop-file-validate, appstreamcli validate, systemd-analyze verify of the user units
#      (the helper's, and the metrics service and timer),
#      the manager built to compare itself with (and name in its warning) /usr/lib/orrery;
#   2. activation: the package extracted into a temporary root, which a private mount namespace
#      lays over /usr/lib (so the service file's own Exec path is the one run); a private session
#      bus whose service folder is the root's share/dbus-1/services; no helper before, then the
#      first `orrery-client model` starts the packaged helper, which answers;
#   3. per user: `cmake --install --prefix <HOME>/.local` into a fresh HOME whose path holds a
#      space, every file under that HOME, and the same activation through the ordinary session
#      bus configuration (which reads $XDG_DATA_HOME/dbus-1/services, <HOME>/.local/share/...).
# The Linux flavour of the helper is the one installed and run: on a machine without an SMC driver
# it serves an empty sensor dictionary, which is still its answer.
# Everything it starts is stopped before it exits. Exit status 0 when every check passed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/install-deps.sh

identifier=com.orrery.OrrerySMCHelper
targets=(orrery_installed_files orrery-client OrreryMonitor_linux OrreryPluginsManager_linux OrrerySMCHelper_linux
         ORYAppleWatchReporter_linux orrery_bluez_profiler)
common=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORRERY_WERROR=ON -DORRERY_BUILD_TESTS=OFF
        -DORRERY_BUILD_BENCH=OFF "-DCMAKE_EXE_LINKER_FLAGS=-Wl,-z,relro,-z,now")

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "package-check: FAILED: $*" >&2; exit 1; }

# --- 1. the package --------------------------------------------------------------------------
echo "== building the package"
cmake -S . -B build-pkg "${common[@]}" -DCMAKE_INSTALL_PREFIX=/usr -DORRERY_APPLICATIONS_DIR=/usr/lib/orrery >/dev/null
ninja -C build-pkg -j2 "${targets[@]}" >/dev/null
rm -f build-pkg/*.deb build-pkg/*.rpm
generators=DEB
command -v rpmbuild >/dev/null && generators="DEB;RPM"
(cd build-pkg && cpack -G "$generators" >/dev/null)
deb=$(ls build-pkg/*.deb)
ls build-pkg/*.rpm 2>/dev/null || echo "(no rpmbuild here: no .rpm)"

echo "== lintian $deb"
lintian --fail-on error --info "$deb" >"$work/lintian.txt" 2>&1 || { cat "$work/lintian.txt"; fail "lintian reports errors"; }
grep -E '^[EWIP]: ' "$work/lintian.txt" || echo "(nothing reported)"

echo "== control fields"
dpkg-deb -f "$deb" Package Version Architecture Depends Recommends
echo "== files"
dpkg-deb -c "$deb" | awk '{print $1, $6, $7, $8}'

pkgroot="$work/root"
mkdir -p "$pkgroot"
dpkg-deb -x "$deb" "$pkgroot"
helper_path=/usr/lib/orrery/OrreryPluginsManager.app/Contents/Library/LoginItems/$identifier.app/Contents/MacOS/OrrerySMCHelper

echo "== desktop-file-validate, appstreamcli validate"
desktop-file-validate "$pkgroot/usr/share/applications/com.orrery.OrreryPluginsManager.desktop"
appstreamcli validate --no-net "$pkgroot/usr/share/metainfo/com.orrery.OrreryPluginsManager.metainfo.xml"
desktop-file-validate "$pkgroot/usr/share/applications/com.orrery.OrreryMonitor.desktop"
appstreamcli validate --no-net "$pkgroot/usr/share/metainfo/com.orrery.OrreryMonitor.metainfo.xml"
"$pkgroot/usr/bin/OrreryMonitor" --version | grep -qxF "OrreryMonitor 1.0.0" || fail "the packaged monitor does not run"
grep -qxF "Exec=\"$helper_path\"" "$pkgroot/usr/share/dbus-1/services/$identifier.service" ||
  fail "the D-Bus service file does not run $helper_path"
grep -qxF "SystemdService=$identifier.service" "$pkgroot/usr/share/dbus-1/services/$identifier.service" ||
  fail "the D-Bus service file does not name the user unit"
[ -f "$pkgroot/usr/lib/systemd/user/$identifier.service" ] || fail "no user unit in /usr/lib/systemd/user"
grep -qF 'ExecStart="/usr/bin/orrery-client" --openmetrics all --output ' "$pkgroot/usr/lib/systemd/user/orrery-metrics.service" ||
  fail "the metrics service does not run /usr/bin/orrery-client"
[ -f "$pkgroot/usr/lib/systemd/user/orrery-metrics.timer" ] || fail "no metrics timer in /usr/lib/systemd/user"

echo "== the manager's install-location check and warning use the package's folder"
# The folder is compiled in (ORRERY_APPLICATIONS_DIR); the warning names the folder the check
# compares with (tests/plugins_manager: manager_end_to_end_test, window_test).
# grep reads the whole output: under pipefail, a grep -q that leaves at the first match fails the pipe.
strings "$pkgroot/usr/lib/orrery/OrreryPluginsManager.app/Contents/MacOS/OrreryPluginsManager" | grep -x /usr/lib/orrery >/dev/null ||
  fail "the manager was not built for /usr/lib/orrery"

# --- 2. activation from the extracted package --------------------------------------------------
# Inside a private mount namespace the extracted usr/lib and usr/bin lie over the system's, so
# /usr/lib/orrery and /usr/bin/orrery-client are the package's and nothing is installed on the machine.
cat >"$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work</listen>
  <servicedir>$pkgroot/usr/share/dbus-1/services</servicedir>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
EOF
mkdir -p "$work/pkg-home"
unshare_args=(--mount)
[ "$(id -u)" -eq 0 ] || unshare_args=(--user --map-root-user --mount)
echo "== activation of the packaged helper (private bus, service folder $pkgroot/usr/share/dbus-1/services)"
env -u DBUS_SESSION_BUS_ADDRESS -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME="$work/pkg-home" \
  ORRERY_ROOT="$root" ORRERY_PKGROOT="$pkgroot" ORRERY_WORK="$work" ORRERY_HELPER="$helper_path" \
  unshare "${unshare_args[@]}" bash -euo pipefail -c '
    mount -t overlay overlay -o "lowerdir=$ORRERY_PKGROOT/usr/lib:/usr/lib" /usr/lib
    # The metrics service runs /usr/bin/orrery-client, which verify wants to find.
    mount -t overlay overlay -o "lowerdir=$ORRERY_PKGROOT/usr/bin:/usr/bin" /usr/bin
    systemd-analyze verify --man=no "$ORRERY_PKGROOT/usr/lib/systemd/user/com.orrery.OrrerySMCHelper.service"
    systemd-analyze verify --man=no "$ORRERY_PKGROOT/usr/lib/systemd/user/orrery-metrics.service" \
      "$ORRERY_PKGROOT/usr/lib/systemd/user/orrery-metrics.timer"
    exec bash "$ORRERY_ROOT/scripts/package-check-activation.sh" "$ORRERY_PKGROOT/usr/bin/orrery-client" "$ORRERY_HELPER" \
      dbus-daemon --config-file="$ORRERY_WORK/bus.conf"'

# --- 3. per user, from source ------------------------------------------------------------------
# A fixed folder keeps the configured paths, and so the build, the same from one run to the next;
# it is emptied first.
home="$root/build-user/a home"
rm -rf "$home"
mkdir -p "$home"
echo "== per-user install into $home/.local"
cmake -S . -B build-user "${common[@]}" -DCMAKE_INSTALL_PREFIX=/usr/local \
  "-DORRERY_APPLICATIONS_DIR=$home/.local/lib/orrery" >/dev/null
ninja -C build-user -j2 "${targets[@]}" >/dev/null
cmake --install build-user --prefix "$home/.local" >/dev/null
outside=$(grep -vF "$home/.local/" build-user/install_manifest.txt || true)
[ -z "$outside" ] || fail "the per-user install wrote outside the home: $outside"
user_helper="$home/.local/lib/orrery/OrreryPluginsManager.app/Contents/Library/LoginItems/$identifier.app/Contents/MacOS/OrrerySMCHelper"
for f in "share/dbus-1/services/$identifier.service" "share/systemd/user/$identifier.service" \
         share/applications/com.orrery.OrreryPluginsManager.desktop bin/orrery-client share/man/man1/orrery-client.1.gz \
         bin/OrreryMonitor share/applications/com.orrery.OrreryMonitor.desktop share/man/man1/OrreryMonitor.1.gz \
         share/icons/hicolor/scalable/apps/com.orrery.OrreryMonitor.svg share/metainfo/com.orrery.OrreryMonitor.metainfo.xml; do
  [ -f "$home/.local/$f" ] || fail "no $f under $home/.local"
done
desktop-file-validate "$home/.local/share/applications/com.orrery.OrreryPluginsManager.desktop"
systemd-analyze verify --man=no "$home/.local/share/systemd/user/$identifier.service"
# The metrics service runs this install's client, its path (with the space) quoted.
grep -qF "ExecStart=\"$home/.local/bin/orrery-client\" --openmetrics all" "$home/.local/share/systemd/user/orrery-metrics.service" ||
  fail "the per-user metrics service does not run $home/.local/bin/orrery-client"
systemd-analyze verify --man=no "$home/.local/share/systemd/user/orrery-metrics.service" \
  "$home/.local/share/systemd/user/orrery-metrics.timer"
# The bus finds a user's home from the password database, not from HOME: the data folder is
# named as the session sets it.
echo "== activation of the per-user helper (the ordinary session bus configuration, HOME=$home)"
env -u DBUS_SESSION_BUS_ADDRESS -u XDG_CONFIG_HOME -u XDG_DATA_DIRS HOME="$home" XDG_DATA_HOME="$home/.local/share" \
  bash scripts/package-check-activation.sh "$home/.local/bin/orrery-client" "$user_helper" \
  dbus-daemon --session
echo "== package check passed"
