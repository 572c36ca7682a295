# SPDX-License-Identifier: MIT
"""`klyxfs-cli serve` in a network namespace of the test's own (see in_netns.sh)
with two addresses of its own: a client from an address outside --allow is refused
on the socket and on VXI-11 and logged, one inside is served; and two VXI-11
servers on one machine, where the second leaves the first's portmapper
registration as it is, and stopping the second does not take it away."""
import os
import re
import signal
import socket
import subprocess
import tempfile
import time
import unittest

import pyvisa

CLI = os.environ["KLYX_CLI"]
INSIDE = "10.77.0.1"
OUTSIDE = "10.77.0.2"
EXIT_TIMEOUT_S = 30
REPLY_TIMEOUT_S = 10
LOG_TIMEOUT_S = 10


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
    def __init__(self, *args):
        self.folder = tempfile.TemporaryDirectory()
        self.err_path = os.path.join(self.folder.name, "err")
        self.err = open(self.err_path, "w")
        self.proc = subprocess.Popen([CLI, "--simulate", "serve", *args], cwd=self.folder.name,
                                     stdout=subprocess.PIPE, stderr=self.err, text=True)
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


if __name__ == "__main__":
    unittest.main()
