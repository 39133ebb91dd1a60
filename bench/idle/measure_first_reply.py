#!/usr/bin/env python3
"""Exec → first reply: how long the helper takes from the exec of its program to its first answer
of getModelDatawithReply, against an empty sdbus-c++ service answering its one method, started and
called the same way (orrery_first_reply does the starting and the timing, in C, on sd-bus).

Every program is started in turn in each round, in an order that rotates from round to round, on
one private session bus with a temporary HOME; a change in the machine's load touches them all
alike. The Linux helper runs twice per round: as it is on this machine (when the machine has no
system bus, as in a container, the helper finds none) and with a second private bus named as its
system bus (DBUS_SYSTEM_BUS_ADDRESS), so the cost of a system-bus connection shows too.

Printed per program: the median, least and most of the first reply, the median time until its name
was owned (ms), and its median against the empty service's; the spread of the per-round ratio
(each round's figure against the same round's empty service); and, less sensitive to the machine's
load than the wall-clock figures, the CPU time and minor page faults of the program's own threads
from exec to the first reply.

Usage: bench/idle/measure_first_reply.py [build-dir] [rounds] [--also DIR]...   (defaults: build, 15)
  --also DIR  starts the helper of another build (DIR holds its bundles/) in the same rounds as well,
              to compare two builds against the same reference.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ARGS, ALSO = [], []
_rest = iter(sys.argv[1:])
for _arg in _rest:
    if _arg == "--also":
        ALSO.append(os.path.abspath(next(_rest)))
    else:
        ARGS.append(_arg)
BUILD = os.path.abspath(ARGS[0] if len(ARGS) > 0 else os.path.join(ROOT, "build"))
ROUNDS = int(ARGS[1]) if len(ARGS) > 1 else 15
HELPER = "OrreryPluginsManager.app/Contents/Library/LoginItems/com.orrery.OrrerySMCHelper.app/Contents/MacOS/OrrerySMCHelper"
TIMER = os.path.join(BUILD, "bench/idle/orrery_first_reply")
EMPTY = ("com.orrery.IdleReference", "/com/orrery/IdleReference", "com.orrery.IdleReference", "empty")
SERVICE = ("com.orrery.OrrerySMCHelper", "/com/orrery/OrrerySMCHelper", "com.orrery.ORYXPCRequestData",
           "getModelDatawithReply")
# Between two starts: the helper's children (profiler, reporter) end, the bus forgets the name.
PAUSE = 0.3


def start_bus(env):
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
    return bus, bus.stdout.readline().strip()


class Program:
    def __init__(self, name, argv, call, extra_env):
        self.name, self.argv, self.call, self.extra_env = name, argv, call, extra_env
        self.owned, self.replied, self.cpu, self.faults = [], [], [], []

    def start(self, env):
        env = dict(env, **self.extra_env)
        out = subprocess.run([TIMER, *self.call, *self.argv], env=env, capture_output=True, text=True, timeout=30)
        if out.returncode != 0:
            raise SystemExit(f"{self.name}: {out.stderr.strip()}")
        owned, replied, _errors, cpu, faults = out.stdout.split()
        self.owned.append(int(owned) / 1000)
        self.replied.append(int(replied) / 1000)
        self.cpu.append(int(cpu) / 1000)
        self.faults.append(int(faults))


def main():
    home = tempfile.mkdtemp(prefix="orrery-first-reply-")
    os.makedirs(os.path.join(home, ".local/share/group.com.orrery.shared/Library/Application Support"))
    env = dict(os.environ, HOME=home)
    env.pop("XDG_DATA_HOME", None)
    env.pop("DBUS_SYSTEM_BUS_ADDRESS", None)
    session, env["DBUS_SESSION_BUS_ADDRESS"] = start_bus(env)
    system, system_address = None, None
    if not os.path.exists("/run/dbus/system_bus_socket"):
        system, system_address = start_bus(env)

    programs = [Program("empty sdbus-c++ service", [os.path.join(BUILD, "bench/idle/orrery_idle_empty_service")], EMPTY, {})]
    for label, build in [("", BUILD)] + [(f" [{os.path.basename(d.rstrip('/'))}]", d) for d in ALSO]:
        helper = os.path.join(build, "bundles/linux", HELPER)
        programs.append(Program(f"helper, Linux, this machine{label}", [helper], SERVICE, {}))
        if system_address:
            programs.append(Program(f"helper, Linux, private system bus{label}", [helper], SERVICE,
                                    {"DBUS_SYSTEM_BUS_ADDRESS": system_address}))

    load_before = os.getloadavg()[0]
    try:
        for _ in range(2):  # warm the page cache; not counted
            for program in programs:
                program.start(env)
                time.sleep(PAUSE)
        for program in programs:
            for figures in (program.owned, program.replied, program.cpu, program.faults):
                figures.clear()
        for index in range(ROUNDS):
            shift = index % len(programs)
            for program in programs[shift:] + programs[:shift]:
                program.start(env)
                time.sleep(PAUSE)
    finally:
        for bus in (session, system):
            if bus:
                bus.terminate()
                bus.wait()
        shutil.rmtree(home, ignore_errors=True)

    reference = programs[0]
    ref_median = statistics.median(reference.replied)
    print(f"exec -> first reply, {ROUNDS} interleaved rounds, load {load_before:.2f} -> {os.getloadavg()[0]:.2f}")
    print(f"{'program':<52} {'reply ms p50':>12} {'min':>7} {'max':>7} {'name ms p50':>11} {'x p50':>6} "
          f"{'x per round: p50 (min..max)':>27} {'CPU ms p50':>10} {'faults p50':>10}")
    for program in programs:
        ratios = [s / r for s, r in zip(program.replied, reference.replied)]
        print(f"{program.name:<52} {statistics.median(program.replied):>12.2f} {min(program.replied):>7.2f} "
              f"{max(program.replied):>7.2f} {statistics.median(program.owned):>11.2f} "
              f"{statistics.median(program.replied) / ref_median:>6.2f} "
              f"{statistics.median(ratios):>11.2f} ({min(ratios):.2f}..{max(ratios):.2f}){'':<3} "
              f"{statistics.median(program.cpu):>10.2f} "
              f"{statistics.median(program.faults):>10.0f}")
    print("x: against the empty sdbus-c++ service (per round: against the same round's)\n"
          "CPU, faults: the program's own threads from exec to the first reply (its children apart)")


if __name__ == "__main__":
    main()
