"""The reporter programs as processes, each with a temporary HOME.

The Linux reporter talks to fake_device.py through USBMUXD_SOCKET_ADDRESS; the simulated reporter
reads the same machine file through ORRERY_SIM_MACHINE. Paths come from the environment that CTest
sets (see CMakeLists.txt).
"""

import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

LINUX = os.environ["ORRERY_REPORTER_LINUX"]
SIM = os.environ["ORRERY_REPORTER_SIM"]
FAKE = os.environ["ORRERY_FAKE_DEVICE"]
MACHINES = os.environ["ORRERY_MACHINES"]
GROUP = "group.com.orrery.shared"
QUERY_LIMIT = 20

PHONE_AND_WATCH = {
    "5c-1d-d9-3a-7b-20": {"batteryLevel": 83, "isCharging": False, "name": "Anna\u2019s iPhone"},
    "5c-1d-d9-3a-7b-21": {"batteryLevel": 71, "isCharging": True, "name": "Anna\u2019s Apple Watch"},
}
OLD_FILE = '{"old-device": {"batteryLevel": 5, "isCharging": false, "name": "Old"}}\n'


class Home:
    """A temporary HOME whose group container has Library/Application Support."""

    def __init__(self, test, with_folder=True):
        self.dir = tempfile.TemporaryDirectory(prefix="orrery-reporter-")
        test.addCleanup(self.dir.cleanup)
        self.path = self.dir.name
        self.folder = os.path.join(self.path, ".local", "share", GROUP, "Library", "Application Support")
        if with_folder:
            os.makedirs(self.folder)
        self.file = os.path.join(self.folder, "applewatchbt.json")

    def read(self):
        with open(self.file, encoding="utf-8") as f:
            return f.read()


class FakeDevice:
    def __init__(self, test, machine, faults=()):
        self.dir = tempfile.TemporaryDirectory(prefix="orrery-fake-")
        test.addCleanup(self.dir.cleanup)
        self.socket = os.path.join(self.dir.name, "usbmuxd.sock")
        self.log = os.path.join(self.dir.name, "requests.log")
        args = [sys.executable, FAKE, "--machine", machine, "--socket", self.socket, "--log", self.log]
        for fault in faults:
            args += ["--fault", fault]
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
        test.addCleanup(self.stop)
        line = self.process.stdout.readline()
        test.assertEqual(line.strip(), "ready")

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stdout.close()

    def requests(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            return f.read().splitlines()


def run_reporter(program, home, extra_env, timeout=QUERY_LIMIT + 10):
    env = {"HOME": home.path, "PATH": "/usr/bin:/bin"}
    env.update(extra_env)
    started = time.monotonic()
    done = subprocess.run([program], env=env, capture_output=True, timeout=timeout)
    return done, time.monotonic() - started


class ReporterProcesses(unittest.TestCase):
    machine = os.path.join(MACHINES, "Mac14,6.json")

    def run_linux(self, home, fake):
        return run_reporter(LINUX, home, {"USBMUXD_SOCKET_ADDRESS": "UNIX:" + fake.socket})

    def test_linux_and_sim_reporters_write_the_same_file(self):
        fake = FakeDevice(self, self.machine)
        linux_home = Home(self)
        with open(linux_home.file, "w", encoding="utf-8") as f:
            f.write(OLD_FILE)
        done, _ = self.run_linux(linux_home, fake)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout + done.stderr, b"")  # nothing logged
        linux_text = linux_home.read()
        self.assertEqual(json.loads(linux_text), PHONE_AND_WATCH)
        self.assertEqual(os.listdir(linux_home.folder), ["applewatchbt.json"])
        # The session was started and stopped, and each of the seven companion requests had a
        # service of its own.
        requests = fake.requests()
        self.assertEqual(requests.count("device0 lockdown StartSession"), 1)
        self.assertEqual(requests.count("device0 lockdown StopSession"), 1)
        self.assertEqual(requests.index("device0 lockdown StopSession"), len(requests) - 1)
        companion = [r for r in requests if " companion " in r]
        self.assertEqual(len(companion), 7)
        self.assertEqual(requests.count("device0 lockdown StartService"), 7)

        sim_home = Home(self)
        done, _ = run_reporter(SIM, sim_home, {"ORRERY_SIM_MACHINE": self.machine})
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(sim_home.read(), linux_text)

    def test_faults_of_the_device_give_their_result(self):
        cases = [
            # (faults, expected map)
            (["close-companion"], {"5c-1d-d9-3a-7b-20": PHONE_AND_WATCH["5c-1d-d9-3a-7b-20"]}),
            # Without a session the phone gives its name and class only: the record falls back.
            (["refuse-session"], {"": {"batteryLevel": 0, "isCharging": False, "name": "Anna\u2019s iPhone"}}),
        ]
        for faults, expected in cases:
            with self.subTest(faults=faults):
                fake = FakeDevice(self, self.machine, faults)
                home = Home(self)
                done, _ = self.run_linux(home, fake)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(json.loads(home.read()), expected)

    def test_no_usbmuxd_gives_an_empty_object(self):
        home = Home(self)
        with tempfile.TemporaryDirectory() as empty:
            done, _ = run_reporter(LINUX, home, {"USBMUXD_SOCKET_ADDRESS": "UNIX:" + os.path.join(empty, "none")})
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(home.read(), "{}\n")

    def test_missing_folder_creates_nothing_and_the_reporter_ends_with_a_failure(self):
        # A write that fails is a failure of the run: status 1 and the reason, nothing created.
        home = Home(self, with_folder=False)
        done, _ = run_reporter(SIM, home, {"ORRERY_SIM_MACHINE": self.machine})
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn(b"applewatchbt.json", done.stderr)
        self.assertFalse(os.path.exists(os.path.join(home.path, ".local")))

    def test_sim_reporter_without_a_machine_file_says_why(self):
        home = Home(self)
        done, _ = run_reporter(SIM, home, {})
        self.assertNotEqual(done.returncode, 0)
        self.assertIn(b"ORRERY_SIM_MACHINE", done.stderr)
        self.assertFalse(os.path.exists(home.file))


class HungDevice(unittest.TestCase):
    def test_reporter_ends_by_its_limit_and_leaves_the_older_file(self):
        fake = FakeDevice(self, os.path.join(MACHINES, "Mac14,6.json"), ["hang-companion"])
        home = Home(self)
        with open(home.file, "w", encoding="utf-8") as f:
            f.write(OLD_FILE)
        done, took = run_reporter(LINUX, home, {"USBMUXD_SOCKET_ADDRESS": "UNIX:" + fake.socket})
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertGreaterEqual(took, QUERY_LIMIT - 0.5)
        self.assertLess(took, QUERY_LIMIT + 5)
        self.assertEqual(home.read(), OLD_FILE)
        self.assertEqual(os.listdir(home.folder), ["applewatchbt.json"])
        self.assertIn("device0 companion GetDeviceRegistry", fake.requests())


if __name__ == "__main__":
    unittest.main()
