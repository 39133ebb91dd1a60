"""The monitor as a process in a real tray, under Xvfb, against the simulated helper on a private bus.

StatusNotifierItem: Debian's status-notifier-watcher owns the watcher's name and this test registers
a host, so Qt publishes the item over D-Bus; the item must register, and its Title, ToolTip,
IconPixmap and menu (com.canonical.dbusmenu) must show the simulated machine's figures.
XEmbed: with no watcher on the bus, the icon must be embedded in trayer's X tray.
"""
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import dbus

MONITOR = os.environ["ORRERY_MONITOR_SIM"]
HELPER = os.environ["ORRERY_HELPER_SIM"]
MACHINE = os.environ["ORRERY_MACHINES"] + "/Mac14,6.json"
WATCHER = "org.kde.StatusNotifierWatcher"
ITEM_IFACE = "org.kde.StatusNotifierItem"


def wait_for(condition, seconds=20.0, step=0.2):
    end = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() > end:
            return value
        time.sleep(step)


class Session:
    """Xvfb, a private session bus, the simulated helper, a temporary HOME."""

    def __init__(self):
        self.work = tempfile.mkdtemp(prefix="orrery-tray-")
        self.processes = []
        self.display = ":%d" % (50 + os.getpid() % 800)
        self.start(["Xvfb", self.display, "-screen", "0", "640x200x24", "-nolisten", "tcp"])
        wait_for(lambda: os.path.exists("/tmp/.X11-unix/X" + self.display[1:]), 10)
        bus = self.start(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE)
        self.address = bus.stdout.readline().decode().strip()
        home = os.path.join(self.work, "home")
        os.makedirs(home)
        runtime = os.path.join(self.work, "runtime")
        os.makedirs(runtime, mode=0o700)
        self.env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address, DISPLAY=self.display, HOME=home,
                        XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME="", XDG_DATA_HOME="", QT_QPA_PLATFORM="xcb",
                        DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent", ORRERY_SIM_MACHINE=MACHINE)
        for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME"):
            del self.env[name]
        self.bus = dbus.bus.BusConnection(self.address)
        self.start([HELPER])

    def start(self, argv, **kwargs):
        kwargs.setdefault("stdout", subprocess.DEVNULL)
        with open(os.path.join(self.work, "stderr-%d" % len(self.processes)), "w") as stderr:
            process = subprocess.Popen(argv, env=getattr(self, "env", None), stderr=stderr, **kwargs)
        self.processes.append(process)
        return process

    def close(self):
        for process in reversed(self.processes):
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        shutil.rmtree(self.work, ignore_errors=True)


def dbusmenu_labels(bus, service, path):
    menu = bus.get_object(service, path)
    _, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface="com.canonical.dbusmenu")
    labels = []

    def walk(node):
        _, properties, children = node
        if "label" in properties:
            labels.append(str(properties["label"]).replace("&", ""))
        for child in children:
            walk(child)

    walk(layout)
    return labels


class StatusNotifierItem(unittest.TestCase):
    def setUp(self):
        self.session = Session()
        self.addCleanup(self.session.close)

    def test_item_registers_and_shows_the_simulated_figures(self):
        session = self.session
        session.start(["status-notifier-watcher"])
        self.assertTrue(wait_for(lambda: session.bus.name_has_owner(WATCHER)))
        host = "org.kde.StatusNotifierHost-%d" % os.getpid()
        session.bus.request_name(host)
        watcher = session.bus.get_object(WATCHER, "/StatusNotifierWatcher")
        watcher.RegisterStatusNotifierHost(host, dbus_interface=WATCHER)
        session.start([MONITOR])

        def items():
            return watcher.Get(WATCHER, "RegisteredStatusNotifierItems", dbus_interface=dbus.PROPERTIES_IFACE)
        registered = wait_for(items)
        self.assertEqual(len(registered), 1, "one item registers")
        service, _, path = str(registered[0]).partition("/")
        item = session.bus.get_object(service, "/" + path if path else "/StatusNotifierItem")

        def tooltip():
            properties = item.GetAll(ITEM_IFACE, dbus_interface=dbus.PROPERTIES_IFACE)
            text = "\n".join(str(part) for part in properties["ToolTip"][2:])
            return properties if "Hottest" in text and "Lowest battery" in text else None
        properties = wait_for(tooltip)
        self.assertIsNotNone(properties, "the tooltip shows the helper's figures")
        tip = "\n".join(str(part) for part in properties["ToolTip"][2:])
        # The simulated machine: its hottest die sensor is "SOC 4" at 31.2 °C, its fans stand still,
        # its lowest battery is the unnamed device's 54 % (named by its address, as the client does).
        self.assertIn("Hottest: 31.2 °C (\u2068SOC 4\u2069)", tip)
        self.assertIn("Fans: 0 rpm", tip)
        self.assertIn("Lowest battery: 54% (\u206804:0C:CE:3C:D2:B8\u2069)", tip)
        self.assertEqual(str(properties["Title"]), "OrreryMonitor", "the application name")
        sizes = sorted((int(w), int(h)) for w, h, _ in properties["IconPixmap"])
        self.assertIn((16, 16), sizes)
        self.assertIn((48, 48), sizes)
        for width, height, data in properties["IconPixmap"]:
            self.assertEqual(len(data), width * height * 4)
            opaque = sum(1 for i in range(0, len(data), 4) if data[i] > 0x80)
            self.assertGreater(opaque, width * height // 3, "a drawn badge, not an empty image")
        labels = dbusmenu_labels(session.bus, service, str(properties["Menu"]))
        for label in ("Show details", "Settings…", "Start at login", "Quit"):
            self.assertIn(label, labels)


class XEmbedTray(unittest.TestCase):
    def test_icon_is_embedded_in_trayer(self):
        session = Session()
        self.addCleanup(session.close)
        session.start(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                       "--height", "32", "--SetDockType", "false", "--transparent", "false", "--tint", "0x303030"])
        time.sleep(1)
        session.start([MONITOR])

        def embedded():
            """The monitor's window (class OrreryMonitor) among the descendants of trayer's panel."""
            lines = subprocess.run(["xwininfo", "-root", "-tree"], env=session.env, capture_output=True, text=True).stdout.splitlines()
            for i, line in enumerate(lines):
                if '("panel" "trayer")' not in line:
                    continue
                depth = len(line) - len(line.lstrip())
                for below in lines[i + 1:]:
                    if below.strip().startswith("0x") and len(below) - len(below.lstrip()) <= depth:
                        break
                    if '("OrreryMonitor" "OrreryMonitor")' in below:
                        return below
            return None
        window = wait_for(embedded)
        self.assertIsNotNone(window, "the monitor's icon window is embedded in the X tray's panel")


if __name__ == "__main__":
    unittest.main()
