# SPDX-License-Identifier: MIT
"""`klyxfs-cli serve` in a network namespace of the test's own (see in_netns.sh)
with two addresses of its own: a client from an address outside --allow is refused
on the socket and on VXI-11 and logged, one inside is served; and VXI-11 servers
on one machine, one per instrument: the second leaves the first's portmapper
registration as it is, each instrument is reached by its serial number, and
stopping the holder leaves the others reachable."""
import os
import re
import signal
import socket
import subprocess
import tempfile
import time
import unittest

import pyvisa
from pyvisa_py.protocols import vxi11

CLI = os.environ["KLYX_CLI"]
INSIDE = "10.77.0.1"
OUTSIDE = "10.77.0.2"
EXIT_TIMEOUT_S = 30
REPLY_TIMEOUT_S = 10
LOG_TIMEOUT_S = 10
# A server that does not hold the registration looks every 2 s whether its holder went.
TAKE_OVER_TIMEOUT_S = 10
INVALID_ADDRESS = 21


def run(*command):
    subprocess.run(command, check=True, capture_output=True)


def registered_port():
    """The VXI-11 core channel's port as the portmapper gives it; None when unregistered."""
    out = subprocess.run(["rpcinfo", "-p", "127.0.0.1"], check=True, capture_output=True,
                         text=True).stdout
    for line in out.splitlines():
        fields = line.split()
        if fields[:3] == ["395183", "1", "tcp"]:
            return int(fields[3])
    return None


class Served:
    def __init__(self, *args, env=None):
        self.folder = tempfile.TemporaryDirectory()
        self.err_path = os.path.join(self.folder.name, "err")
        self.err = open(self.err_path, "w")
        self.proc = subprocess.Popen([CLI, "--simulate", "serve", *args], cwd=self.folder.name,
                                     stdout=subprocess.PIPE, stderr=self.err, text=True, env=env)
        self.port = int(re.search(r":(\d+)$", self.proc.stdout.readline().strip()).group(1))
        self.vxi11 = None
        if "--vxi11" in args:
            self.vxi11 = int(re.search(r":(\d+)$", self.proc.stdout.readline().strip()).group(1))

    def log(self):
        with open(self.err_path) as f:
            return f.read()

    def logged(self, pattern):
        end = time.monotonic() + LOG_TIMEOUT_S
        while time.monotonic() < end:
            if re.search(pattern, self.log()):
                return True
            time.sleep(0.05)
        return False

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(EXIT_TIMEOUT_S)

    def close(self):
        self.stop()
        self.proc.stdout.close()
        self.err.close()
        self.folder.cleanup()


def eventually(holds, timeout_s):
    end = time.monotonic() + timeout_s
    while not holds():
        if time.monotonic() > end:
            return False
        time.sleep(0.1)
    return True


def from_address(source, port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(REPLY_TIMEOUT_S)
    s.bind((source, 0))
    s.connect((INSIDE, port))
    return s


def closed_without_reply(s, message):
    """Whether the server ends the connection without a byte of reply (a reset, when
    it closed with the message unread, counts as an end)."""
    try:
        s.sendall(message)
        return s.recv(100) == b""
    except ConnectionResetError:
        return True


class InANamespaceOfItsOwn(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for address in (INSIDE, OUTSIDE):
            run("ip", "addr", "add", address + "/32", "dev", "lo")

    def test_allow_list_refuses_an_address_outside_it_on_every_transport(self):
        served = Served("--listen", "0.0.0.0:0", "--allow", INSIDE, "--vxi11")
        self.addCleanup(served.close)
        warning = served.log()
        for part in ("(SCPI)", "(VXI-11 core channel)", "port 111", INSIDE + "/32 (--allow)"):
            self.assertIn(part, warning)

        with from_address(INSIDE, served.port) as s:
            s.sendall(b"*IDN?\n")
            self.assertRegex(s.makefile("r").readline(), r",KLYX_FS,")
        for port, transport in ((served.port, ""), (served.vxi11, "VXI-11 ")):
            with from_address(OUTSIDE, port) as s:
                self.assertTrue(closed_without_reply(s, b"OUTP OFF\n"))
            self.assertTrue(served.logged(re.escape("%sclient %s:" % (transport, OUTSIDE)) +
                                          r"\d+ refused: its address is not in the allow-list"))
        with from_address(INSIDE, served.port) as s:
            s.sendall(b"OUTP?\n")
            self.assertEqual(s.makefile("r").readline().strip(), "1")  # still on

    def test_a_second_vxi11_server_leaves_the_first_ones_registration(self):
        first = Served("--listen", "127.0.0.1:0", "--vxi11")
        self.addCleanup(first.close)
        self.assertEqual(registered_port(), first.vxi11)
        second = Served("--listen", "127.0.0.1:0", "--vxi11")
        self.addCleanup(second.close)
        self.assertTrue(second.logged(r"another VXI-11 server on this machine \(port %d\)" % first.vxi11))
        self.assertEqual(registered_port(), first.vxi11)
        second.stop()
        self.assertEqual(registered_port(), first.vxi11)
        rm = pyvisa.ResourceManager("@py")
        self.addCleanup(rm.close)
        visa = rm.open_resource("TCPIP::127.0.0.1::INSTR", timeout=REPLY_TIMEOUT_S * 1000)
        self.assertEqual(visa.query("FREQ 5 GHz;:FREQ?").strip(), "5000000000")
        visa.close()
        first.stop()
        self.assertIsNone(registered_port())


class OneServerPerInstrument(unittest.TestCase):
    """Two instruments (the simulated one, KX000001, and KX000002, which the
    simulator has not: its server answers *IDN? with serial 0), one server each, as
    klyxfs-serve@SERIAL runs them, on one portmapper."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.env = dict(os.environ, RUNTIME_DIRECTORY=self.folder.name)
        self.rm = pyvisa.ResourceManager("@py")
        self.addCleanup(self.rm.close)

    def serve(self, serial, *args):
        served = Served("--serial", serial, "--listen", "127.0.0.1:0", "--vxi11", *args,
                        env=self.env)
        self.addCleanup(served.close)
        return served

    def identity(self, device):
        visa = self.rm.open_resource("TCPIP::127.0.0.1::%s::INSTR" % device,
                                     timeout=REPLY_TIMEOUT_S * 1000)
        try:
            return visa.query("*IDN?").strip()
        finally:
            visa.close()

    def lxi_identity(self, device):
        """*IDN? through lxi-tools: `lxi scpi` asks for inst0 alone, a script names
        the device."""
        script = os.path.join(self.folder.name, "idn.lua")
        with open(script, "w") as f:
            f.write('local d = lxi_connect("127.0.0.1", 0, "%s", 3000, "VXI11")\n'
                    'print(lxi_scpi(d, "*IDN?"))\nlxi_disconnect(d)\n' % device)
        r = subprocess.run(["lxi", "run", script], capture_output=True, text=True,
                           timeout=EXIT_TIMEOUT_S)
        return r.stdout.strip()

    def create_link_error(self, device):
        client = vxi11.CoreClient("127.0.0.1")
        try:
            error, lid, _, _ = client.create_link(1, False, 0, device)
            if error == 0:
                client.destroy_link(lid)
            return error
        finally:
            client.close()

    def test_each_instrument_is_reached_by_its_serial_and_outlives_the_other(self):
        first = self.serve("KX000001")
        second = self.serve("KX000002")
        self.assertEqual(registered_port(), first.vxi11)
        self.assertTrue(second.logged(r"another VXI-11 server on this machine \(port %d\) "
                                      r"holds .* TCPIP::host::KX000002::INSTR" % first.vxi11))
        for device, identity in (("KX000001", "ZELOVANT,KLYX_FS,KX000001,1.1.0"),
                                 ("inst0", "ZELOVANT,KLYX_FS,KX000001,1.1.0"),
                                 ("KX000002", "ZELOVANT,KLYX_FS,0,1.1.0"),
                                 ("kx000002", "ZELOVANT,KLYX_FS,0,1.1.0")):
            with self.subTest(device=device):
                self.assertEqual(self.identity(device), identity)
        self.assertEqual(self.lxi_identity("KX000002"), "ZELOVANT,KLYX_FS,0,1.1.0")
        self.assertTrue(first.logged(r"VXI-11 client 127\.0\.0\.1:\d+ handed over to the server "
                                     r"of device KX000002"))
        self.assertTrue(second.logged(r"VXI-11 client 127\.0\.0\.1:\d+ connected \(handed over"))
        for device in ("KX000009", "../KX000002", "KX000002/", "x" * 40):
            with self.subTest(device=device):
                self.assertEqual(self.create_link_error(device), INVALID_ADDRESS)

        first.stop()
        self.assertTrue(eventually(lambda: registered_port() == second.vxi11, TAKE_OVER_TIMEOUT_S))
        self.assertTrue(second.logged(r"took over the portmapper's registration"))
        self.assertEqual(self.identity("KX000002"), "ZELOVANT,KLYX_FS,0,1.1.0")
        self.assertEqual(self.identity("inst0"), "ZELOVANT,KLYX_FS,0,1.1.0")
        self.assertEqual(self.create_link_error("KX000001"), INVALID_ADDRESS)

        again = self.serve("KX000001")
        self.assertTrue(again.logged(r"another VXI-11 server on this machine \(port %d\)" %
                                     second.vxi11))
        self.assertEqual(registered_port(), second.vxi11)
        self.assertEqual(self.identity("KX000001"), "ZELOVANT,KLYX_FS,KX000001,1.1.0")
        self.assertEqual(self.lxi_identity("KX000001"), "ZELOVANT,KLYX_FS,KX000001,1.1.0")
        again.stop()
        self.assertEqual(registered_port(), second.vxi11)
        self.assertEqual(self.identity("KX000002"), "ZELOVANT,KLYX_FS,0,1.1.0")

    def test_the_receiving_server_applies_its_own_allow_list(self):
        self.serve("KX000001")
        narrow = self.serve("KX000002", "--allow", INSIDE)
        # The holder lets 127.0.0.1 in; the server of KX000002 does not.
        self.assertEqual(self.create_link_error("KX000001"), 0)
        self.assertNotEqual(self.create_link_error("KX000002"), 0)
        self.assertTrue(narrow.logged(r"VXI-11 client 127\.0\.0\.1:\d+ refused: its address is not "
                                      r"in the allow-list"))

    def test_a_second_server_for_the_same_instrument_has_no_entry(self):
        self.serve("KX000001")
        twin = self.serve("KX000001")
        self.assertTrue(twin.logged(r"VXI-11 device KX000001 not served: another server on this "
                                    r"machine serves the VXI-11 device KX000001"))


if __name__ == "__main__":
    unittest.main()
