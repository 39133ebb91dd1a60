#!/usr/bin/env python3
"""Runs the helper idle and prints what it costs: RSS, its own CPU time, the CPU time of its reaped
children (reporter, profiler), voluntary context switches per minute, and the most reporter processes seen alive at once; the same for a minimal sd-event program
with the helper's three timers, as the baseline.

Usage: bench/idle/measure_idle.py [build-dir] [seconds]   (defaults: build, 60)
Each program runs on its own private session bus with a temporary HOME.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
HELPER = "OrreryPluginsManager.app/Contents/Library/LoginItems/com.orrery.OrrerySMCHelper.app/Contents/MacOS/OrrerySMCHelper"
TICK = os.sysconf("SC_CLK_TCK")


def start_bus(env):
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
    return bus, bus.stdout.readline().strip()


def status(pid):
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            values[key] = value.strip()
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    children = (int(fields[13]) + int(fields[14])) / TICK  # reaped children: cutime + cstime
    with open(f"/proc/{pid}/schedstat") as f:
        cpu = int(f.read().split()[0]) / 1e9  # nanoseconds on a CPU, finer than clock ticks
    return int(values["VmRSS"].split()[0]), cpu, int(values["voluntary_ctxt_switches"]), children


def reporters_alive(parent):
    count = 0
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                cmd = f.read()
        except OSError:
            continue
        ppid = int(stat.rsplit(")", 1)[1].split()[1])
        if ppid == parent and b"ORYAppleWatchReporter" in cmd and stat.rsplit(")", 1)[1].split()[0] != "Z":
            count += 1
    return count


def zombies(parent):
    count = 0
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    rest = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(rest[1]) == parent and rest[0] == "Z":
                count += 1
    return count


def measure(name, argv, extra_env):
    home = tempfile.mkdtemp(prefix="orrery-idle-")
    os.makedirs(os.path.join(home, ".local/share/group.com.orrery.shared/Library/Application Support"))
    env = dict(os.environ, HOME=home, **extra_env)
    env.pop("XDG_DATA_HOME", None)
    bus, address = start_bus(env)
    env["DBUS_SESSION_BUS_ADDRESS"] = address
    process = subprocess.Popen(argv, env=env, stderr=subprocess.PIPE)
    time.sleep(1.0)  # start-up is not idle time
    _, cpu0, ctx0, children0 = status(process.pid)
    start = time.monotonic()
    most_reporters = 0
    most_zombies = 0
    rss_max = 0
    while time.monotonic() - start < SECONDS:
        rss, _, _, _ = status(process.pid)
        rss_max = max(rss_max, rss)
        most_reporters = max(most_reporters, reporters_alive(process.pid))
        most_zombies = max(most_zombies, zombies(process.pid))
        time.sleep(0.05)
    elapsed = time.monotonic() - start
    rss, cpu1, ctx1, children1 = status(process.pid)
    process.send_signal(signal.SIGTERM)
    _, err = process.communicate(timeout=10)
    bus.terminate()
    bus.wait()
    shutil.rmtree(home, ignore_errors=True)
    print(f"{name:<34} {rss:>8} {rss_max:>8} {(cpu1 - cpu0) * 1000:>9.1f} {(children1 - children0) * 1000:>9.0f} "
          f"{(ctx1 - ctx0) * 60 / elapsed:>10.0f} "
          f"{most_reporters:>10} {most_zombies:>8}  exit={process.returncode} stderr={len(err)}B")


def main():
    print(f"idle for {SECONDS:.0f} s after a 1 s start-up")
    print(f"{'program':<34} {'RSS kB':>8} {'max kB':>8} {'CPU ms':>9} {'child ms':>9} {'vcsw/min':>10} "
          f"{'reporters':>10} {'zombies':>8}")
    measure("baseline: sd-event, three timers", [os.path.join(BUILD, "bench/idle/orrery_idle_baseline")], {})
    machine = os.path.join(ROOT, "fixtures/machines/Mac14,6.json")
    measure("helper, simulated Mac14,6", [os.path.join(BUILD, "bundles/sim", HELPER)], {"ORRERY_SIM_MACHINE": machine})
    measure("helper, Linux build, this machine", [os.path.join(BUILD, "bundles/linux", HELPER)], {})


if __name__ == "__main__":
    main()
