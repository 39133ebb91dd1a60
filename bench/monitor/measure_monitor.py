#!/usr/bin/env python3
"""The monitor idle, its popup closed, beside its two references, all started together and measured
over the same minute:

  one-icon tray  a Qt program with one QSystemTrayIcon, built like the monitor: the floor of a Qt
                 tray item's memory;
  raw poller     C on sd-bus and sd-event, calling the helper's two methods every 5 s: the floor of
                 the CPU that polling costs.

and a fourth, to tell the monitor's own work from the machine's price for waking a large process:

  raw poller at the monitor's size
                 the same raw poller holding as much resident memory as the monitor has (untouched
                 after start). Where waking a process after a sleep costs in proportion to its
                 resident memory (virtual machines with shadow paging do), this is the floor for
                 any program of the monitor's size that wakes every 5 s.

All three live on one Xvfb display and one private session bus, where status-notifier-watcher runs
with a registered host, so both tray programs publish a real StatusNotifierItem; the simulated
helper answers (its figures do not change). The window is taken ROUNDS times in a row, all programs
side by side, so each round's ratios compare the same minute. Printed per program: RSS, CPU time of
every thread per window (median and range over the rounds), and the NewIcon / NewToolTip signals it
sent (each a redrawn icon or tooltip uploaded to the tray host), counted by dbus-monitor. Then the
ratios the monitor is held to, per round and their median, and where the monitor's and the raw
poller's CPU goes: per thread, wake-ups (voluntary context switches) and CPU per minute over all
the windows.

With `moving` as a fourth argument the simulated machine's figures move: every 2.5 s every
temperature the helper shows is shifted in the machine file (by a tenth of a degree more each time, over a range of
half a degree) and the simulator's control object reloads it, so each refresh of the helper serves
new figures, as a real machine's do, and each poll of the monitor reads changed numbers. (Its icon
and tooltip may then change too, and be sent.)

Usage: bench/monitor/measure_monitor.py [build-dir] [seconds] [rounds] [moving]   (defaults: build, 60, 1)
"""
import json
import struct
import threading
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import dbus

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
ROUNDS = int(sys.argv[3]) if len(sys.argv) > 3 else 1
MOVING = len(sys.argv) > 4 and sys.argv[4] == "moving"
FIXTURE = os.path.join(ROOT, "fixtures/machines/Mac14,6.json")
HELPER = os.path.join(BUILD, "bundles/sim/OrreryPluginsManager.app/Contents/Library/LoginItems/"
                      "com.orrery.OrrerySMCHelper.app/Contents/MacOS/OrrerySMCHelper")
PROGRAMS = {
    "monitor": [os.path.join(BUILD, "bin/sim/OrreryMonitor")],
    "one-icon tray": [os.path.join(BUILD, "bench/monitor/orrery_bench_one_icon_tray")],
    "raw poller": [os.path.join(BUILD, "bench/monitor/orrery_bench_raw_poller")],
}
SIZED = "raw poller, monitor's size"
WATCHER = "org.kde.StatusNotifierWatcher"


def sample(pid):
    """(RSS kB, CPU seconds of every live thread)"""
    with open(f"/proc/{pid}/status") as f:
        rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
    cpu = 0.0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                cpu += int(f.read().split()[0]) / 1e9
        except OSError:
            continue
    return rss, cpu


def threads(pid):
    """{thread id: (name, CPU seconds, voluntary switches)} of every live thread"""
    found = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                cpu = int(f.read().split()[0]) / 1e9
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                wakes = next(int(line.split()[1]) for line in f if line.startswith("voluntary_ctxt_switches:"))
            found[tid] = (name, cpu, wakes)
        except (OSError, StopIteration):
            continue
    return found


def move(address, machine, stop):
    """Every 2.5 s, the machine file's temperatures shifted anew and reloaded by the simulator."""
    with open(FIXTURE) as f:
        description = json.load(f)
    keys = [k for k in description["smc"]["keys"] if k["type"] == "flt " and k["key"].startswith("T")]
    base = {k["key"]: struct.unpack("<f", bytes.fromhex(k["bytes"]))[0] for k in keys}
    connection = dbus.bus.BusConnection(address)
    step = 0
    while not stop.wait(2.5):
        step += 1
        for k in keys:
            # Only sensors the helper shows (it leaves out readings too low to be a temperature).
            if base[k["key"]] >= 10:
                k["bytes"] = struct.pack("<f", base[k["key"]] + 0.1 * (step % 6)).hex()
        with open(machine + ".new", "w") as f:
            json.dump(description, f)
        os.replace(machine + ".new", machine)
        try:
            connection.get_object("com.orrery.Simulator", "/com/orrery/Simulator").ReloadMachine(
                dbus_interface="com.orrery.Simulator")
        except dbus.DBusException:
            pass


def main():
    work = tempfile.mkdtemp(prefix="orrery-monitor-bench-")
    processes = []

    def start(argv, env, **kwargs):
        kwargs.setdefault("stdout", subprocess.DEVNULL)
        kwargs.setdefault("stderr", subprocess.DEVNULL)
        p = subprocess.Popen(argv, env=env, **kwargs)
        processes.append(p)
        return p

    try:
        display = ":%d" % (100 + os.getpid() % 800)
        start(["Xvfb", display, "-screen", "0", "640x200x24", "-nolisten", "tcp"], os.environ)
        time.sleep(1)
        bus = start(["dbus-daemon", "--session", "--nofork", "--print-address=1"], os.environ, stdout=subprocess.PIPE, text=True)
        address = bus.stdout.readline().strip()
        os.makedirs(os.path.join(work, "home"))
        os.makedirs(os.path.join(work, "runtime"), mode=0o700)
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address, DISPLAY=display, HOME=os.path.join(work, "home"),
                   XDG_RUNTIME_DIR=os.path.join(work, "runtime"), QT_QPA_PLATFORM="xcb",
                   DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent",
                   ORRERY_SIM_MACHINE=os.path.join(work, "machine.json"))
        shutil.copy(FIXTURE, env["ORRERY_SIM_MACHINE"])
        env.pop("XDG_CONFIG_HOME", None)
        env.pop("XDG_DATA_HOME", None)
        connection = dbus.bus.BusConnection(address)
        start(["status-notifier-watcher"], env)
        for _ in range(100):
            if connection.name_has_owner(WATCHER):
                break
            time.sleep(0.1)
        host = "org.kde.StatusNotifierHost-%d" % os.getpid()
        connection.request_name(host)
        connection.get_object(WATCHER, "/StatusNotifierWatcher").RegisterStatusNotifierHost(host, dbus_interface=WATCHER)
        start([HELPER], env)
        client = os.path.join(BUILD, "bin/orrery-client")
        for _ in range(120):
            if "batteryLevelLeft" in subprocess.run([client, "bt"], env=env, capture_output=True, text=True).stdout:
                break
            time.sleep(0.5)
        stop = threading.Event()
        if MOVING:
            threading.Thread(target=move, args=(address, env["ORRERY_SIM_MACHINE"], stop), daemon=True).start()
        log = open(os.path.join(work, "signals.txt"), "w+")
        start(["dbus-monitor", "--address", address, "type='signal',interface='org.kde.StatusNotifierItem'"], env, stdout=log)
        running = {name: start(argv, env) for name, argv in PROGRAMS.items()}
        # Once the monitor has its figures and its size, the raw poller of that size joins.
        time.sleep(10)
        ballast = max(0, round((sample(running["monitor"].pid)[0] - sample(running["raw poller"].pid)[0]) / 1024))
        running[SIZED] = start(PROGRAMS["raw poller"] + ["--resident-mb", str(ballast)], env)
        # The monitor's first polls draw its icon and tooltip; the windows start after them.
        time.sleep(5)
        log.flush()
        offset = os.path.getsize(log.name)
        samples = [{name: sample(p.pid) for name, p in running.items()}]
        per_thread = {name: threads(running[name].pid) for name in ("monitor", "raw poller")}
        for _ in range(ROUNDS):
            time.sleep(SECONDS)
            samples.append({name: sample(p.pid) for name, p in running.items()})
        after = samples[-1]
        per_thread_after = {name: threads(running[name].pid) for name in per_thread}
        log.flush()
        with open(log.name) as f:
            start_up = f.read(offset)
            window = f.read()
        bus_object = connection.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")

        def count(text):
            counts = {}
            for sender, member in re.findall(r"sender=(\S+) .*member=(New\w+)", text):
                pid = int(bus_object.GetConnectionUnixProcessID(sender, dbus_interface="org.freedesktop.DBus"))
                counts[(pid, member)] = counts.get((pid, member), 0) + 1
            return counts
        counts = count(window)
        # The counter at work: the monitor's first figures are uploads it must have sent.
        first = count(start_up)
        monitor_pid = running["monitor"].pid
        print(f"start-up (15 s, figures arriving): monitor sent {first.get((monitor_pid, 'NewIcon'), 0)} NewIcon, "
              f"{first.get((monitor_pid, 'NewToolTip'), 0)} NewToolTip")

        def cpu(name, r):
            return (samples[r + 1][name][1] - samples[r][name][1]) * 1000 * 60 / SECONDS

        print(f"{ROUNDS} x {SECONDS:.0f} s window, popup closed, all side by side, figures {'moving' if MOVING else 'still'} "
              f"(the sized raw poller holds {ballast} MB):")
        print(f"{'program':27} {'RSS MB':>7} {'CPU ms/min median (range)':>27} {'NewIcon':>8} {'NewToolTip':>11}")
        figures = {}
        for name, p in running.items():
            rss = after[name][0] / 1024
            cpus = sorted(cpu(name, r) for r in range(ROUNDS))
            icons = counts.get((p.pid, "NewIcon"), 0)
            tips = counts.get((p.pid, "NewToolTip"), 0)
            tray = name in ("monitor", "one-icon tray")
            spread = f"{statistics.median(cpus):.2f} ({cpus[0]:.2f}-{cpus[-1]:.2f})"
            print(f"{name:27} {rss:7.1f} {spread:>27} {icons if tray else '-':>8} {tips if tray else '-':>11}")
            figures[name] = rss

        def ratios(reference):
            return [cpu("monitor", r) / max(cpu(reference, r), 1e-9) for r in range(ROUNDS)]

        print(f"monitor RSS / one-icon tray RSS: {figures['monitor'] / figures['one-icon tray']:.2f} (target <= 1.3)")
        for label, reference, target in (("raw poller", "raw poller", " (target <= 1.5)"),
                                         ("raw poller at its size", SIZED, "")):
            each = ratios(reference)
            print(f"monitor CPU / {label + ' CPU:':29} median {statistics.median(each):.2f}{target}; "
                  f"per round {' '.join(f'{x:.2f}' for x in each)}")
        minutes = SECONDS * ROUNDS / 60
        print(f"per thread, over the {ROUNDS} windows (threads alive throughout):")
        for name, before in per_thread.items():
            for tid, (thread, cpu0, wakes0) in sorted(before.items()):
                if tid in per_thread_after[name]:
                    _, cpu1, wakes1 = per_thread_after[name][tid]
                    print(f"  {name:12} {thread:16} {(wakes1 - wakes0) / minutes:7.1f} wake-ups/min "
                          f"{(cpu1 - cpu0) * 1000 / minutes:7.2f} ms CPU/min")
        subprocess.run([os.path.join(BUILD, "bench/monitor/orrery_bench_monitor_history")])
    finally:
        if "stop" in locals():
            stop.set()
        for p in reversed(processes):
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
