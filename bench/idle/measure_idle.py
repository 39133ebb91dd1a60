#!/usr/bin/env python3
"""Runs the helper idle beside two reference programs and prints what each costs: RSS, CPU time of
all its threads, the CPU time of its reaped children (reporter, profiler) apart, wake-ups per minute
(voluntary context switches of every thread, from /proc/<pid>/task/*/status), and the most reporter
processes and zombies seen at once.

The references:
  baseline       a minimal sd-event program with the helper's three repeating timers (5, 40 and
                 120 s), doing nothing: the floor of the helper's wake-ups, measured here, not assumed;
  empty service  an sdbus-c++ service with one empty method: the floor of the helper's memory.

Every program runs at the same time as the others, for the same time, each on its own private
session bus with a temporary HOME, so a change in the machine's load touches them all alike.

Usage: bench/idle/measure_idle.py [build-dir] [seconds] [--also DIR]...   (defaults: build, 60)
  --also DIR  runs the helpers of another build (DIR holds its bundles/) in the same run as well,
              to compare two builds against the same references.
"""
import os
import shutil
import signal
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
SECONDS = float(ARGS[1]) if len(ARGS) > 1 else 60.0
HELPER = "OrreryPluginsManager.app/Contents/Library/LoginItems/com.orrery.OrrerySMCHelper.app/Contents/MacOS/OrrerySMCHelper"
TICK = os.sysconf("SC_CLK_TCK")


def start_bus(env):
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
    return bus, bus.stdout.readline().strip()


def threads(pid):
    try:
        return os.listdir(f"/proc/{pid}/task")
    except OSError:
        return []


def sample(pid):
    """(RSS kB, CPU s of every live thread, voluntary switches of every live thread, reaped children's CPU s)"""
    with open(f"/proc/{pid}/status") as f:
        rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    children = (int(fields[13]) + int(fields[14])) / TICK  # reaped children: cutime + cstime
    cpu = 0.0
    switches = 0
    for tid in threads(pid):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                cpu += int(f.read().split()[0]) / 1e9  # nanoseconds on a CPU, finer than clock ticks
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                switches += next(int(line.split()[1]) for line in f if line.startswith("voluntary_ctxt_switches:"))
        except (OSError, StopIteration):
            continue  # a thread that ended between the listing and the read
    return rss, cpu, switches, children


def children_of(parent):
    """(reporters alive, zombies) among the children of `parent`."""
    reporters = zombies = 0
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                rest = f.read().rsplit(")", 1)[1].split()
            if int(rest[1]) != parent:
                continue
            if rest[0] == "Z":
                zombies += 1
                continue
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                if b"ORYAppleWatchReporter" in f.read():
                    reporters += 1
        except OSError:
            continue
    return reporters, zombies


class Run:
    # system_bus: give the program a private bus as its system bus when the machine has none (a
    # container), as every desktop has one; without it the Linux helper's event threads would keep
    # trying to reach the missing bus, a cost no real session sees.
    def __init__(self, name, argv, extra_env, system_bus=False):
        self.name = name
        self.home = tempfile.mkdtemp(prefix="orrery-idle-")
        os.makedirs(os.path.join(self.home, ".local/share/group.com.orrery.shared/Library/Application Support"))
        env = dict(os.environ, HOME=self.home, **extra_env)
        env.pop("XDG_DATA_HOME", None)
        self.bus, address = start_bus(env)
        env["DBUS_SESSION_BUS_ADDRESS"] = address
        self.system_bus = None
        if system_bus and "DBUS_SYSTEM_BUS_ADDRESS" not in env and not os.path.exists("/run/dbus/system_bus_socket"):
            self.system_bus, env["DBUS_SYSTEM_BUS_ADDRESS"] = start_bus(env)
            self.name += " (private system bus)"
        self.process = subprocess.Popen(argv, env=env, stderr=subprocess.PIPE)
        self.rss_max = self.most_reporters = self.most_zombies = 0

    def begin(self):
        self.first = sample(self.process.pid)

    def watch(self):
        rss = sample(self.process.pid)[0]
        self.rss_max = max(self.rss_max, rss)
        reporters, zombies = children_of(self.process.pid)
        self.most_reporters = max(self.most_reporters, reporters)
        self.most_zombies = max(self.most_zombies, zombies)

    def end(self, elapsed):
        self.last = sample(self.process.pid)
        self.elapsed = elapsed
        self.process.send_signal(signal.SIGTERM)
        try:
            _, self.err = self.process.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            _, self.err = self.process.communicate()
        for bus in (self.bus, self.system_bus):
            if bus:
                bus.terminate()
                bus.wait()
        shutil.rmtree(self.home, ignore_errors=True)

    def per_minute(self, index):
        return (self.last[index] - self.first[index]) * 60 / self.elapsed


def main():
    runs = [
        Run("baseline: sd-event, three timers", [os.path.join(BUILD, "bench/idle/orrery_idle_baseline")], {}),
        Run("empty sdbus-c++ service", [os.path.join(BUILD, "bench/idle/orrery_idle_empty_service")], {}),
        Run("helper, simulated Mac14,6", [os.path.join(BUILD, "bundles/sim", HELPER)],
            {"ORRERY_SIM_MACHINE": os.path.join(ROOT, "fixtures/machines/Mac14,6.json")}),
        Run("helper, Linux build, this machine", [os.path.join(BUILD, "bundles/linux", HELPER)], {}, system_bus=True),
    ]
    for other in ALSO:
        label = os.path.basename(other.rstrip("/"))
        runs.append(Run(f"helper, simulated Mac14,6 [{label}]", [os.path.join(other, "bundles/sim", HELPER)],
                        {"ORRERY_SIM_MACHINE": os.path.join(ROOT, "fixtures/machines/Mac14,6.json")}))
        runs.append(Run(f"helper, Linux build, this machine [{label}]", [os.path.join(other, "bundles/linux", HELPER)],
                        {}, system_bus=True))
    time.sleep(1.0)  # start-up is not idle time
    for run in runs:
        run.begin()
    start = time.monotonic()
    while time.monotonic() - start < SECONDS:
        for run in runs:
            run.watch()
        time.sleep(0.1)
    elapsed = time.monotonic() - start
    for run in runs:
        run.end(elapsed)

    baseline, empty = runs[0], runs[1]
    floor = baseline.per_minute(2)
    print(f"idle for {elapsed:.0f} s after a 1 s start-up, all {len(runs)} programs at once")
    print(f"{'program':<56} {'RSS kB':>8} {'max kB':>8} {'xRSS':>6} {'CPU ms/min':>10} {'child ms/min':>12} "
          f"{'xCPU':>6} {'wakes/min':>9} {'xwakes':>7} {'reporters':>9} {'zombies':>7}")
    for run in runs:
        rss = run.last[0]
        print(f"{run.name:<56} {rss:>8} {run.rss_max:>8} {rss / empty.last[0]:>6.2f} "
              f"{run.per_minute(1) * 1000:>10.2f} {run.per_minute(3) * 1000:>12.0f} "
              f"{run.per_minute(1) / baseline.per_minute(1) if baseline.per_minute(1) else 0:>6.2f} "
              f"{run.per_minute(2):>9.1f} {run.per_minute(2) / floor if floor else 0:>7.2f} "
              f"{run.most_reporters:>9} {run.most_zombies:>7}  exit={run.process.returncode} stderr={len(run.err)}B")
    print("xRSS: against the empty sdbus-c++ service; xCPU, xwakes: against the baseline's own CPU and wake-ups per\n"
          "minute; "
          "wakes: voluntary context switches of every thread; child: CPU of reaped children, not in CPU")


if __name__ == "__main__":
    main()
