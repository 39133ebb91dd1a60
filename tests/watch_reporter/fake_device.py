#!/usr/bin/env python3
"""A fake phone behind a fake usbmuxd, for the Linux device backend's tests.

It serves, on a Unix socket (point libimobiledevice at it with USBMUXD_SOCKET_ADDRESS=UNIX:<path>):
  usbmuxd      16-byte little-endian header + XML plist: ListDevices, Connect, ReadBUID,
               ReadPairRecord (a record with a HostID), then the connection becomes a tunnel;
  lockdownd    (port 62078) length-prefixed XML plists: QueryType, GetValue, StartSession
               (EnableSessionSSL false), StartService (a port, EnableServiceSSL false), StopSession;
  companion    (the port StartService gave) one request per connection, answered as the
  proxy        simulated platform does (platform/sim/mobile_device.h): PairedDevicesArray,
               RetrievedValueDictionary or an Error string; then the connection is closed.

The devices are the `mobileDevices` of a machine file, so the same file drives the simulated
backend and this fake. Faults, chosen with --fault (repeatable):
  hang-companion   the companion proxy reads a request and never answers;
  close-companion  the companion proxy reads a request and closes without answering;
  refuse-session   StartSession is refused; without a session only the basic values are given
                   and no service starts.
With --log FILE every lockdownd and companion request is appended to FILE, one line each, e.g.
"device0 lockdown StartSession" or "device0 companion GetDeviceRegistry".

The fake prints "ready" on standard output once it accepts connections, and runs until killed.
"""

import argparse
import json
import os
import plistlib
import socket
import socketserver
import struct
import sys
import threading

LOCKDOWN_PORT = 62078
BATTERY_DOMAIN = "com.apple.mobile.battery"
# What a phone gives before a session is started.
SESSIONLESS_KEYS = {"DeviceName", "DeviceClass", "ProductVersion", "ProductType", "UniqueDeviceID"}


def to_plist_value(value):
    """A machine-file JSON value as a property-list value; None for null (no value)."""
    if value is None:
        return None
    if isinstance(value, list):
        return [v for v in (to_plist_value(x) for x in value) if v is not None]
    if isinstance(value, dict):
        return {k: v for k, v in ((k, to_plist_value(x)) for k, x in value.items()) if v is not None}
    return value


def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def recv_framed_plist(sock):
    header = recv_exact(sock, 4)
    if header is None:
        return None
    (length,) = struct.unpack(">I", header)
    body = recv_exact(sock, length)
    if body is None:
        return None
    return plistlib.loads(body)


def send_framed_plist(sock, message):
    body = plistlib.dumps(message, fmt=plistlib.FMT_XML)
    sock.sendall(struct.pack(">I", len(body)) + body)


def companion_reply(proxy, request):
    """The companion proxy's answer; the simulated platform gives the same."""
    command = request.get("Command") if isinstance(request, dict) else None
    if command == "GetDeviceRegistry":
        paired = to_plist_value(proxy.get("PairedDevicesArray"))
        if paired is None:
            return {"Error": "NoPairedWatches"}
        return {"PairedDevicesArray": paired}
    if command == "GetValueFromRegistry":
        gizmo = request.get("GetValueGizmoUDIDKey")
        key = request.get("GetValueKeyKey")
        registry = proxy.get("registry") or {}
        values = registry.get(gizmo) if isinstance(gizmo, str) else None
        if not isinstance(values, dict) or not isinstance(key, str):
            return {"Error": "NoSuchValue"}
        value = to_plist_value(values.get(key))
        if value is None:
            return {"Error": "NoSuchValue"}
        return {"RetrievedValueDictionary": {key: value}}
    return {"Error": "UnknownCommand"}


class Fake:
    def __init__(self, machine, faults, log_path):
        self.devices = machine.get("mobileDevices", [])
        self.faults = set(faults)
        self.log_path = log_path
        self.log_lock = threading.Lock()
        self.port_lock = threading.Lock()
        self.next_port = 49152
        self.service_ports = {}  # port -> (device index, service)

    def log(self, line):
        if not self.log_path:
            return
        with self.log_lock, open(self.log_path, "a", encoding="utf-8") as f:
            f.write(line + "\n")

    def udid(self, index):
        values = self.devices[index].get("values") or {}
        udid = values.get("UniqueDeviceID")
        return udid if isinstance(udid, str) else "fake-device-%d" % index

    def device_record(self, index):
        return {
            "DeviceID": index + 1,
            "MessageType": "Attached",
            "Properties": {
                "ConnectionSpeed": 480000000,
                "ConnectionType": "USB",
                "DeviceID": index + 1,
                "LocationID": 0x14100000 + index,
                "ProductID": 0x12A8,
                "SerialNumber": self.udid(index),
            },
        }

    # lockdownd of one device, on one tunnelled connection.
    def serve_lockdown(self, sock, index):
        name = "device%d" % index
        device = self.devices[index]
        values = device.get("values") or {}
        session = False
        while True:
            request = recv_framed_plist(sock)
            if request is None:
                return
            kind = request.get("Request")
            self.log("%s lockdown %s%s" % (name, kind, " " + request.get("Key", "") if kind == "GetValue" else ""))
            reply = {"Request": kind}
            if kind == "QueryType":
                reply["Type"] = "com.apple.mobile.lockdown"
            elif kind == "GetValue":
                key = request.get("Key")
                domain = request.get("Domain")
                if key == "ProductVersion" and domain is None:
                    value = values.get("ProductVersion", "17.0")
                else:
                    value = values.get("%s/%s" % (domain, key) if domain else key)
                value = to_plist_value(value)
                if not session and key not in SESSIONLESS_KEYS:
                    reply["Error"] = "SessionInactive"
                elif value is None:
                    reply["Error"] = "MissingValue"
                else:
                    if domain is not None:
                        reply["Domain"] = domain
                    reply["Key"] = key
                    reply["Value"] = value
            elif kind == "StartSession":
                if "refuse-session" in self.faults:
                    reply["Error"] = "InvalidHostID"
                else:
                    session = True
                    reply["SessionID"] = "FAKE-SESSION-%d" % index
                    reply["EnableSessionSSL"] = False
            elif kind == "StopSession":
                session = False
            elif kind == "StartService":
                service = request.get("Service")
                if not session:
                    reply["Error"] = "SessionInactive"
                elif service != "com.apple.companion_proxy" or "companionProxy" not in device:
                    reply["Error"] = "InvalidService"
                else:
                    with self.port_lock:
                        port = self.next_port
                        self.next_port += 1
                        self.service_ports[port] = (index, service)
                    reply["Service"] = service
                    reply["Port"] = port
                    reply["EnableServiceSSL"] = False
            elif kind == "Goodbye":
                send_framed_plist(sock, reply)
                return
            else:
                reply["Error"] = "InvalidRequest"
            send_framed_plist(sock, reply)

    # The companion proxy: one request, one reply, then the phone closes the connection.
    def serve_companion(self, sock, index):
        name = "device%d" % index
        request = recv_framed_plist(sock)
        if request is None:
            return
        self.log("%s companion %s" % (name, request.get("Command") if isinstance(request, dict) else "?"))
        if "hang-companion" in self.faults:
            while sock.recv(4096):
                pass
            return
        if "close-companion" in self.faults:
            return
        send_framed_plist(sock, companion_reply(self.devices[index]["companionProxy"], request))


def make_handler(fake):
    class Handler(socketserver.BaseRequestHandler):
        def handle(self):
            sock = self.request
            while True:
                header = recv_exact(sock, 16)
                if header is None:
                    return
                length, version, message, tag = struct.unpack("<IIII", header)
                body = recv_exact(sock, length - 16) if length > 16 else b""
                if body is None:
                    return
                request = plistlib.loads(body) if body else {}
                kind = request.get("MessageType")
                if kind == "ListDevices":
                    devices = [fake.device_record(i) for i in range(len(fake.devices))]
                    self.reply(tag, {"DeviceList": devices})
                elif kind == "ReadBUID":
                    self.reply(tag, {"BUID": "00000000-FAKE-BUID-0000-000000000000"})
                elif kind == "ReadPairRecord":
                    record = {
                        "HostID": "00000000-FAKE-HOST-0000-000000000000",
                        "SystemBUID": "00000000-FAKE-BUID-0000-000000000000",
                    }
                    self.reply(tag, {"PairRecordData": plistlib.dumps(record, fmt=plistlib.FMT_XML)})
                elif kind == "Connect":
                    index = request.get("DeviceID", 0) - 1
                    raw = request.get("PortNumber", 0)
                    port = ((raw & 0xFF) << 8) | ((raw >> 8) & 0xFF)  # sent in network order
                    if not 0 <= index < len(fake.devices):
                        self.reply(tag, {"MessageType": "Result", "Number": 2})
                        continue
                    if port == LOCKDOWN_PORT:
                        self.reply(tag, {"MessageType": "Result", "Number": 0})
                        fake.serve_lockdown(sock, index)
                        return
                    service = fake.service_ports.get(port)
                    if service is None or service[0] != index:
                        self.reply(tag, {"MessageType": "Result", "Number": 3})
                        continue
                    self.reply(tag, {"MessageType": "Result", "Number": 0})
                    fake.serve_companion(sock, index)
                    return
                else:
                    self.reply(tag, {"MessageType": "Result", "Number": 1})

        def reply(self, tag, message):
            body = plistlib.dumps(message, fmt=plistlib.FMT_XML)
            self.request.sendall(struct.pack("<IIII", 16 + len(body), 1, 8, tag) + body)

    return Handler


class Server(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    daemon_threads = True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--machine", required=True)
    parser.add_argument("--socket", required=True)
    parser.add_argument("--fault", action="append", default=[],
                        choices=["hang-companion", "close-companion", "refuse-session"])
    parser.add_argument("--log")
    args = parser.parse_args()
    with open(args.machine, encoding="utf-8") as f:
        machine = json.load(f)
    if os.path.exists(args.socket):
        os.unlink(args.socket)
    server = Server(args.socket, make_handler(Fake(machine, args.fault, args.log)))
    print("ready", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
