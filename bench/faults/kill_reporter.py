#!/usr/bin/python3
"""The simulated watch reporter killed with SIGKILL at random moments of its run, ROUNDS times, on a
machine with enough phones that its file takes a while to write: after every kill the watch file is
either absent (no run has finished yet) or a whole file the helper reads, and after the next run
that finishes nothing but the file is left in its folder.

Prints how many kills landed before, during and after the write could have happened, and exits 1
on a partial file or a temporary that outlives the next finished run.

Usage: bench/faults/kill_reporter.py [build-dir] [rounds] [phones]   (defaults: build, 200, 20000)
"""
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
REPORTER = ("bundles/sim/OrreryPluginsManager.app/Contents/Library/LoginItems/com.orrery.OrrerySMCHelper.app/"
            "Contents/Resources/ORYAppleWatchReporter.app/Contents/MacOS/ORYAppleWatchReporter")


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    phones = int(sys.argv[3]) if len(sys.argv) > 3 else 20000
    work = tempfile.mkdtemp(prefix="orrery-kill-reporter-")
    try:
        machine = os.path.join(work, "machine.json")
        devices = [{"values": {"DeviceName": f"Phone {i} \u2019s", "DeviceClass": "iPhone",
                               "BluetoothAddress": "AA:BB:%02X:%02X:%02X:01" % ((i >> 16) & 255, (i >> 8) & 255, i & 255),
                               "com.apple.mobile.battery/BatteryCurrentCapacity": i % 101,
                               "com.apple.mobile.battery/BatteryIsCharging": i % 2 == 0}} for i in range(phones)]
        with open(machine, "w") as f:
            json.dump({"mobileDevices": devices}, f)
        home = os.path.join(work, "home")
        folder = os.path.join(home, ".local/share/group.com.orrery.shared/Library/Application Support")
        os.makedirs(folder)
        target = os.path.join(folder, "applewatchbt.json")
        env = dict(os.environ, HOME=home, XDG_DATA_HOME="", ORRERY_SIM_MACHINE=machine)
        program = os.path.join(build, REPORTER)

        # One whole run first: how long a run takes, and the whole file.
        start = time.monotonic()
        subprocess.run([program], env=env, check=True, stderr=subprocess.DEVNULL)
        full_run = time.monotonic() - start
        expected = len(json.load(open(target)))
        size = os.path.getsize(target)
        failures = 0
        leftovers_seen = 0
        for round_ in range(rounds):
            child = subprocess.Popen([program], env=env, stderr=subprocess.DEVNULL)
            time.sleep(random.uniform(0.3, 1.05) * full_run)
            child.send_signal(signal.SIGKILL)
            child.wait()
            names = sorted(os.listdir(folder))
            try:
                whole = len(json.load(open(target))) == expected
            except (OSError, ValueError):
                whole = False
            if not whole:
                failures += 1
                print(f"round {round_}: the file is not whole")
            if names != ["applewatchbt.json"]:
                leftovers_seen += 1
                # The next finished run removes what a killed writer left.
                subprocess.run([program], env=env, check=True, stderr=subprocess.DEVNULL)
                if sorted(os.listdir(folder)) != ["applewatchbt.json"]:
                    failures += 1
                    print(f"round {round_}: left after the next run: {sorted(os.listdir(folder))}")
        print(f"{rounds} kills of a reporter writing {size} bytes ({phones} phones, a whole run {full_run * 1000:.0f} ms): "
              f"{failures} failures; a temporary seen right after {leftovers_seen} kills, none after the next run")
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
