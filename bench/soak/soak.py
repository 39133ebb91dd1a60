#!/usr/bin/python3
"""A long run of the simulated helper as its users and their machine treat it: CLIENTS clients each
calling both methods RATE times a second, while the simulator object sends sleep, wake, a device
connection or a machine reload every STEP seconds (the machine file alternates between two
fixtures, so every reload replaces the data). Every reply is checked (a{sa{sv}}, every value of the
kind its field has); the helper's RSS, open descriptors and threads are sampled at every simulator call and summed up every minute
(the most RSS, the fewest descriptors and threads: a child run in progress holds a few for a moment).

Prints one line per sample and a summary; exits 1 when a call failed, a reply was malformed, or the
descriptors or threads at the end are more than at the first sample.

Usage: bench/soak/soak.py [build-dir] [minutes] [--clients N] [--rate R] [--step S]
       (defaults: build, 20 minutes, 20 clients, 10 calls/s each, a simulator call every 3 s)
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import dbus

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HELPER = ("bundles/sim/OrreryPluginsManager.app/Contents/Library/LoginItems/com.orrery.OrrerySMCHelper.app/"
          "Contents/MacOS/OrrerySMCHelper")
NAME, PATH, INTERFACE = "com.orrery.OrrerySMCHelper", "/com/orrery/OrrerySMCHelper", "com.orrery.ORYXPCRequestData"
FIELD_KINDS = {"value": (dbus.Int64, dbus.Double), "title": (dbus.String,), "unit": (dbus.String,),
               "batteryLevel": (dbus.Int64,), "isCharging": (dbus.Boolean,), "name": (dbus.String,)}


def arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    parser.add_argument("minutes", nargs="?", type=float, default=20.0)
    parser.add_argument("--clients", type=int, default=20)
    parser.add_argument("--rate", type=float, default=10.0)
    parser.add_argument("--step", type=float, default=3.0)
    return parser.parse_args()


def well_formed(reply):
    if not isinstance(reply, dbus.Dictionary) or reply.signature != "sa{sv}":
        return False
    for key, entry in reply.items():
        if not isinstance(key, dbus.String) or not isinstance(entry, dbus.Dictionary):
            return False
        for field, value in entry.items():
            if not isinstance(value, (dbus.Int64, dbus.Double, dbus.Boolean, dbus.String)):
                return False
            if field in FIELD_KINDS and not isinstance(value, FIELD_KINDS[field]):
                return False
    return True


class Tally:
    def __init__(self):
        self.lock = threading.Lock()
        self.calls = self.errors = self.malformed = 0
        self.first_error = None

    def add(self, ok, well=True, error=None):
        with self.lock:
            self.calls += 1
            if not ok:
                self.errors += 1
                self.first_error = self.first_error or error
            elif not well:
                self.malformed += 1


def client(address, rate, stop, tally):
    bus = dbus.bus.BusConnection(address)
    helper = bus.get_object(NAME, PATH, introspect=False)
    methods = [helper.get_dbus_method(m, INTERFACE) for m in ("getModelDatawithReply", "getBTDataWithReply")]
    period = 1.0 / rate
    next_call = time.monotonic() + random.random() * period
    while not stop.is_set():
        method = methods[tally.calls % 2]
        try:
            tally.add(True, well_formed(method(timeout=10)))
        except dbus.DBusException as e:
            tally.add(False, error=f"{e.get_dbus_name()}: {e.get_dbus_message()}")
        next_call += period
        delay = next_call - time.monotonic()
        if delay > 0:
            stop.wait(delay)
        else:
            next_call = time.monotonic()


def sample(pid):
    with open(f"/proc/{pid}/status") as f:
        rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
    return rss, len(os.listdir(f"/proc/{pid}/fd")), len(os.listdir(f"/proc/{pid}/task"))


def main():
    args = arguments()
    helper_program = os.path.join(os.path.abspath(args.build), HELPER)
    work = tempfile.mkdtemp(prefix="orrery-soak-")
    machines = [os.path.join(ROOT, "fixtures/machines", m) for m in ("Mac14,6.json", "MacBookPro11,1.json")]
    machine = os.path.join(work, "machine.json")
    shutil.copyfile(machines[0], machine)
    env = dict(os.environ, HOME=os.path.join(work, "home"), XDG_DATA_HOME="", XDG_CONFIG_HOME="",
               ORRERY_SIM_MACHINE=machine, DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent")
    os.makedirs(env["HOME"])
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    address = bus.stdout.readline().strip()
    env["DBUS_SESSION_BUS_ADDRESS"] = address
    helper = subprocess.Popen([helper_program], env=env, stderr=subprocess.DEVNULL)
    stop = threading.Event()
    tally = Tally()
    status = 0
    try:
        control_bus = dbus.bus.BusConnection(address)
        deadline = time.monotonic() + 20
        while not control_bus.name_has_owner(NAME) or not control_bus.name_has_owner("com.orrery.Simulator"):
            if time.monotonic() > deadline:
                raise SystemExit("the helper did not come up")
            time.sleep(0.05)
        control = dbus.Interface(control_bus.get_object("com.orrery.Simulator", "/com/orrery/Simulator"),
                                 "com.orrery.Simulator")
        workers = [threading.Thread(target=client, args=(address, args.rate, stop, tally), daemon=True)
                   for _ in range(args.clients)]
        for w in workers:
            w.start()
        start = time.monotonic()
        end = start + args.minutes * 60
        samples = [(0.0,) + sample(helper.pid)]
        print(f"{'min':>5} {'RSS kB':>8} {'fds':>4} {'threads':>7} {'calls':>8} {'errors':>6} {'malformed':>9}")
        print(f"{0:5.1f} {samples[0][1]:8d} {samples[0][2]:4d} {samples[0][3]:7d} {0:8d} {0:6d} {0:9d}")
        steps = ["Sleep", "Wake", "ConnectDevice", "ReloadMachine"]
        step, next_sample, reloads, minute = 0, start + 60, 0, []
        while time.monotonic() < end:
            time.sleep(min(args.step, max(0.0, end - time.monotonic())))
            action = steps[step % len(steps)]
            if action == "ReloadMachine":
                reloads += 1
                shutil.copyfile(machines[reloads % 2], machine + ".new")
                os.replace(machine + ".new", machine)
            getattr(control, action)()
            step += 1
            minute.append(sample(helper.pid))
            if time.monotonic() >= next_sample or time.monotonic() >= end:
                # Descriptors and threads of a child run in progress come and go: the fewest seen in
                # the minute is what the helper keeps; RSS is the most.
                minutes = (time.monotonic() - start) / 60
                samples.append((minutes, max(m[0] for m in minute), min(m[1] for m in minute), min(m[2] for m in minute)))
                minute = []
                s = samples[-1]
                print(f"{minutes:5.1f} {s[1]:8d} {s[2]:4d} {s[3]:7d} {tally.calls:8d} {tally.errors:6d} {tally.malformed:9d}",
                      flush=True)
                next_sample += 60
        if step % len(steps) == 0:
            control.Wake()  # never end asleep
        stop.set()
        for w in workers:
            w.join(15)
        first, last = samples[1] if len(samples) > 1 else samples[0], samples[-1]
        print(f"calls {tally.calls}, errors {tally.errors}, malformed {tally.malformed}, simulator calls {step} "
              f"({reloads} reloads); RSS {samples[0][1]} -> {last[1]} kB (first minute {first[1]} kB), "
              f"fds {first[2]} -> {last[2]}, threads {first[3]} -> {last[3]}")
        if tally.first_error:
            print("first error:", tally.first_error)
        if tally.errors or tally.malformed or last[2] > first[2] or last[3] > first[3]:
            status = 1
    finally:
        stop.set()
        helper.terminate()
        helper.wait(10)
        bus.terminate()
        bus.wait(10)
        shutil.rmtree(work, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
