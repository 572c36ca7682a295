# SPDX-License-Identifier: MIT
"""`klyxfs-cli serve` on the emulated FT232R at 1 ms per USB transfer, as the clients
of the field met it: `nc` shutting its sending side after a script, and a client
flooding empty lines. Each transfer takes real time here, so messages are still
running when the client's end of sending arrives."""
import os
import re
import signal
import socket
import subprocess
import tempfile
import time
import unittest

CLI = os.environ["KLYX_CLI"]
PRELOAD = os.environ["USBEMU_PRELOAD"]
EXIT_TIMEOUT_S = 30
REPLY_TIMEOUT_S = 60
FLOOD_S = 3
FLOOD_CHUNK = b"\n" * 65536
ALLOWED_GROWTH_KIB = 8 * 1024


class ServedOnUsb:
    def __init__(self):
        self.folder = tempfile.TemporaryDirectory()
        plugged = os.path.join(self.folder.name, "plugged")
        open(plugged, "w").close()
        env = dict(os.environ, LD_PRELOAD=PRELOAD, KLYXFS_USBEMU_PLUGGED=plugged,
                   KLYXFS_USBEMU_LATENCY_US="1000")
        self.proc = subprocess.Popen([CLI, "serve", "--listen", "127.0.0.1:0"], cwd=self.folder.name,
                                     env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     text=True)
        found = re.search(r"listening on (\S+):(\d+)$", self.proc.stdout.readline().strip())
        if not found:
            self.proc.kill()
            raise AssertionError("serve did not start")
        self.port = int(found.group(2))

    def resident_kib(self):
        with open("/proc/%d/status" % self.proc.pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        raise AssertionError("no VmRSS")

    def connect(self):
        return socket.create_connection(("127.0.0.1", self.port), timeout=REPLY_TIMEOUT_S)

    def ask(self, message):
        with self.connect() as s:
            s.sendall(message.encode() + b"\n")
            return s.makefile("r", newline="\n").readline().strip()

    def close(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(EXIT_TIMEOUT_S)
        self.proc.stdout.close()
        self.folder.cleanup()


def everything_until_closed(s):
    got = b""
    while True:
        part = s.recv(4096)
        if not part:
            return got.decode()
        got += part


class HostileClientsOnEmulatedUsb(unittest.TestCase):
    def setUp(self):
        self.served = ServedOnUsb()
        self.addCleanup(self.served.close)
        # The bring-up is done once *OPC? answers.
        self.assertEqual(self.served.ask("*OPC?"), "1")

    def test_half_close_runs_every_message_whole_and_answers_it(self):
        with self.served.connect() as s:
            s.sendall(b"*IDN?\nFREQ 9 GHz;:POW -5 dBm;:SYNC:DIV 10\nFREQ?;:VOLT?;:SYNC:DIV?\n")
            s.shutdown(socket.SHUT_WR)
            replies = everything_until_closed(s).splitlines()
        self.assertEqual(len(replies), 2, replies)
        self.assertRegex(replies[0], r"^[^,]+,KLYX_FS,")
        # The state a later client reads is the one the half-closed client was told,
        # with every setting of its message applied.
        self.assertEqual(replies[1], self.served.ask("FREQ?;:VOLT?;:SYNC:DIV?"))
        frequency, _, divisor = replies[1].split(";")
        self.assertEqual(frequency, "9000000000")
        self.assertEqual(float(self.served.ask("POW?")), -5)
        self.assertEqual(self.served.ask("SYST:ERR?"), '0,"No error"')
        self.assertGreaterEqual(int(divisor), 10)

    def test_empty_line_flood_keeps_memory_flat(self):
        before = self.served.resident_kib()
        with self.served.connect() as s:
            s.settimeout(0.1)
            end = time.monotonic() + FLOOD_S
            while time.monotonic() < end:
                try:
                    s.send(FLOOD_CHUNK)
                except socket.timeout:
                    pass
            # Others are served meanwhile.
            self.assertEqual(self.served.ask("*OPC?"), "1")
            grew = self.served.resident_kib() - before
        # AddressSanitizer keeps freed memory in quarantine: there the resident size
        # says nothing about what the server keeps.
        if "libasan" not in PRELOAD:
            self.assertLess(grew, ALLOWED_GROWTH_KIB)


if __name__ == "__main__":
    unittest.main()
