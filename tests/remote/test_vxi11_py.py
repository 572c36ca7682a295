# SPDX-License-Identifier: MIT
"""`klyxfs-cli --simulate serve --vxi11` reached as TCPIP::127.0.0.1::INSTR by
clients nobody here wrote: pyvisa-py (its VISA sessions and its own VXI-11 core
client), the PyMeasure class and lxi-tools. Runs inside in_netns.sh: a network
namespace with loopback only and an rpcbind of its own."""
import os
import re
import signal
import socket
import struct
import subprocess
import tempfile
import unittest

import pyvisa
from pyvisa_py.protocols import rpc, vxi11

import test_serve_py

CLI = test_serve_py.CLI
GUI = os.path.join(os.path.dirname(CLI), "klyxfs")  # the operator program, built beside it
INSTR = "TCPIP::127.0.0.1::INSTR"
DEVICE_CORE = 0x0607AF
EXIT_TIMEOUT_S = 30
IO_TIMEOUT_MS = 10000
# Device_Flags and read reasons
END, TERMCHRSET = 0x08, 0x80
REQCNT, CHR, REASON_END = 0x01, 0x02, 0x04
# Device_ErrorCode
INVALID_LINK, OUT_OF_RESOURCES, LOCKED, NO_LOCK, IO_TIMEOUT, INVALID_ADDRESS = 4, 9, 11, 12, 15, 21
MAX_LINKS = 16


def served_vxi11():
    served = test_serve_py.Served("--vxi11")
    line = served.proc.stdout.readline()
    found = re.search(r"VXI-11 core channel on 127\.0\.0\.1:(\d+)$", line.strip())
    if not found:
        served.close()
        raise AssertionError("no VXI-11 channel: %r" % line)
    served.vxi11_port = int(found.group(1))
    served.resource = INSTR
    return served


def operator_program(folder, *args):
    """The operator program on the simulated instrument, off screen, in `folder` with
    settings to restore: no message at start waits for the operator."""
    with open(os.path.join(folder, "settings.cfg"), "w") as cfg:
        cfg.write("KLYX_FS_ConfigData V1.1.0\nFREQUENCY 24.0000\nAMPLITUDE 900.0000\n"
                  "SYNC_DIVISOR 127\n")
    return subprocess.Popen([GUI, "--simulate", *args], cwd=folder,
                            env=dict(os.environ, QT_QPA_PLATFORM="offscreen"),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def registered_ports():
    out = subprocess.run(["rpcinfo", "-p", "127.0.0.1"], capture_output=True, text=True,
                         check=True).stdout
    return [int(f[3]) for f in (l.split() for l in out.splitlines()[1:])
            if int(f[0]) == DEVICE_CORE and f[2] == "tcp"]


class PyvisaOverVxi11(test_serve_py.ServeOnSimulator):
    """The socket's PyVISA and PyMeasure cases, over VXI-11."""

    @classmethod
    def setUpClass(cls):
        cls.served = served_vxi11()
        cls.rm = pyvisa.ResourceManager("@py")

    # Raw sockets and the socket example: nothing of VXI-11 in them.
    test_bad_input_gives_errors_and_the_connection_stays = None
    test_pyvisa_example_runs = None

    def test_status_byte_clear_and_trigger_through_visa(self):
        v = self.visa
        v.write("*IDN?")
        self.assertEqual(v.read_stb() & 0x10, 0x10)  # message available
        self.assertIn("KLYX_FS", v.read())
        self.assertEqual(v.read_stb() & 0x10, 0)
        v.write("*IDN?")
        v.clear()  # the unread reply goes
        self.assertEqual(v.read_stb() & 0x10, 0)
        self.state()
        v.write("FREQ:STAR 20GHZ;STOP 21GHZ;:SWE:POIN 2;DWEL 1ms;:FREQ:MODE SWE")
        v.assert_trigger()  # a bus trigger starts one pass
        self.assertEqual(v.query("*OPC?"), "1")
        self.assertEqual(len(self.state()["outputs_ghz"]), 2)
        self.no_errors()


class CoreChannel(unittest.TestCase):
    """The core channel's rules, through pyvisa-py's own VXI-11 client."""

    @classmethod
    def setUpClass(cls):
        cls.served = served_vxi11()

    @classmethod
    def tearDownClass(cls):
        code, err = cls.served.stop()
        cls.served.close()
        assert code == 0, (code, err)

    def link(self, device="inst0"):
        c = vxi11.CoreClient("127.0.0.1")
        self.addCleanup(c.close)
        error, lid, _, max_recv = c.create_link(1, False, 0, device)
        self.assertEqual(error, 0)
        self.addCleanup(c.destroy_link, lid)
        return c, lid, max_recv

    def write(self, c, lid, data, flags=END):
        error, size = c.device_write(lid, IO_TIMEOUT_MS, 0, flags, data)
        self.assertEqual((error, size), (0, len(data)))

    def read(self, c, lid, size=1024, flags=0, term=0, io_timeout=IO_TIMEOUT_MS):
        error, reason, data = c.device_read(lid, size, io_timeout, 0, flags, term)
        return error, reason, bytes(data)

    def test_reads_stop_at_request_size_term_char_and_message_end(self):
        c, lid, _ = self.link()
        self.write(c, lid, b"FREQ 17GHZ;FREQ?")   # END without a line feed ends the message
        self.write(c, lid, b"*IDN?\n", flags=0)   # a line feed does too
        self.assertEqual(self.read(c, lid, size=4), (0, REQCNT, b"1700"))
        self.assertEqual(self.read(c, lid, flags=TERMCHRSET, term=ord("0")), (0, CHR, b"0"))
        self.assertEqual(self.read(c, lid), (0, REASON_END, b"000000\n"))  # not into the next reply
        error, reason, idn = self.read(c, lid)
        self.assertEqual((error, reason), (0, REASON_END))
        self.assertTrue(idn.startswith(b"ZELOVANT,KLYX_FS"))
        self.assertEqual(self.read(c, lid, io_timeout=0)[0], IO_TIMEOUT)  # nothing left
        self.write(c, lid, b"FREQ?", flags=0)     # neither END nor line feed: waits
        self.assertEqual(self.read(c, lid, io_timeout=0)[0], IO_TIMEOUT)
        self.write(c, lid, b"")                   # END completes it
        self.assertEqual(self.read(c, lid), (0, REASON_END, b"17000000000\n"))

    def test_bad_input_is_refused_with_errors_and_the_link_stays(self):
        c, lid, max_recv = self.link()
        self.write(c, lid, b"FREQ 7GHZ")
        self.write(c, lid, b"FREQ 5GHZ\x00\xff")
        self.write(c, lid, b"SYST:ERR?")
        self.assertEqual(self.read(c, lid)[2], b'-100,"Command error"\n')
        chunk = b" " * (max_recv // 2)
        for _ in range(3):                         # longer than one message may be
            self.write(c, lid, chunk, flags=0)
        self.write(c, lid, b";FREQ 6GHZ")
        self.write(c, lid, b"SYST:ERR?;:FREQ?")
        self.assertEqual(self.read(c, lid)[2], b'-223,"Too much data";7000000000\n')
        self.assertEqual(c.device_write(lid + 1000, IO_TIMEOUT_MS, 0, END, b"*IDN?")[0], INVALID_LINK)
        self.assertEqual(c.device_read(lid + 1000, 10, 0, 0, 0, 0)[0], INVALID_LINK)
        other = vxi11.CoreClient("127.0.0.1")
        self.addCleanup(other.close)
        self.assertEqual(other.create_link(1, False, 0, "gpib0,5")[0], INVALID_ADDRESS)
        self.write(c, lid, b"*IDN?")
        self.assertTrue(self.read(c, lid)[2].startswith(b"ZELOVANT,KLYX_FS"))

    def test_a_link_that_writes_without_reading_is_held_and_loses_nothing(self):
        c, lid, _ = self.link()
        self.write(c, lid, b"LIST:FREQ " + b",".join([b"4e9"] * 10001))
        query = b"LIST:FREQ?"
        written = 0
        while True:  # each reply is about 110 kB; the link stops taking more past 1 MiB
            # The status byte comes back once the message before has run: the write
            # that follows meets no message still running, only the unread replies.
            self.assertEqual(c.device_read_stb(lid, 0, 0, IO_TIMEOUT_MS)[0], 0)
            error, _ = c.device_write(lid, 0, 0, END, query)
            if error:
                self.assertEqual(error, IO_TIMEOUT)
                break
            written += 1
            self.assertLess(written, 100)
        self.assertGreater(written, 5)
        for _ in range(written):
            error, reason, data = self.read(c, lid, size=1 << 20)
            self.assertEqual((error, reason), (0, REASON_END))
            self.assertEqual(data.count(b","), 10000)
        self.assertEqual(self.read(c, lid, io_timeout=0)[0], IO_TIMEOUT)
        self.write(c, lid, b"*IDN?")  # taken again once read
        self.assertTrue(self.read(c, lid)[2].startswith(b"ZELOVANT"))

    def test_calls_it_cannot_take_are_refused_and_serving_goes_on(self):
        port = self.served.vxi11_port
        for prog, vers, proc, says in ((DEVICE_CORE + 1, 1, 10, "program_unavailable"),
                                       (DEVICE_CORE, 2, 10, r"program_mismatch: \(1, 1\)"),
                                       (DEVICE_CORE, 1, 99, "procedure_unavailable")):
            c = rpc.RawTCPClient("127.0.0.1", prog, vers, port)
            self.addCleanup(c.close)
            c.packer, c.unpacker = rpc.Packer(), rpc.Unpacker("")
            with self.assertRaisesRegex(rpc.RPCUnpackError, says):
                c.make_call(proc, None, None, None)
        c = vxi11.CoreClient("127.0.0.1")
        self.addCleanup(c.close)
        with self.assertRaises(rpc.RPCGarbageArgs):  # a device_lock of one number
            c.make_call(vxi11.DEVICE_LOCK, 1, c.packer.pack_uint, None)
        # A call header cut short after its transaction id is answered "garbage
        # arguments" (accepted, status 4) ...
        with socket.create_connection(("127.0.0.1", port), timeout=IO_TIMEOUT_MS / 1000) as s:
            s.sendall(struct.pack(">II", 0x80000004, 77))
            self.assertEqual(s.recv(28), struct.pack(">IIIIIII", 0x80000018, 77, 1, 0, 0, 0, 4))
        # ... a record too short for a transaction id, or longer than any call, ends its
        # connection only.
        for record in (struct.pack(">I", 0x80000002) + b"\0\0", struct.pack(">I", 0xFFFFFFFF)):
            with socket.create_connection(("127.0.0.1", port), timeout=IO_TIMEOUT_MS / 1000) as s:
                s.sendall(record)
                self.assertEqual(s.recv(16), b"")
        d, lid, _ = self.link()
        self.write(d, lid, b"*IDN?")
        self.assertTrue(self.read(d, lid)[2].startswith(b"ZELOVANT"))

    def test_a_lock_keeps_other_links_out_until_released(self):
        a, la, _ = self.link()
        b, lb, _ = self.link()
        self.assertEqual(a.device_lock(la, 0, 0), 0)
        self.assertEqual(b.device_write(lb, IO_TIMEOUT_MS, 0, END, b"FREQ 9GHZ")[0], LOCKED)
        self.assertEqual(b.device_read_stb(lb, 0, 0, IO_TIMEOUT_MS)[0], LOCKED)
        self.assertEqual(b.device_lock(lb, 0, 0), LOCKED)
        self.assertEqual(b.device_unlock(lb), NO_LOCK)
        self.write(a, la, b"FREQ 8GHZ;FREQ?")      # the holder goes on
        self.assertEqual(self.read(a, la)[2], b"8000000000\n")
        self.assertEqual(a.device_unlock(la), 0)
        self.write(b, lb, b"FREQ 9GHZ;FREQ?")
        self.assertEqual(self.read(b, lb)[2], b"9000000000\n")
        # A holder that goes away lets go.
        self.assertEqual(b.device_lock(lb, 0, 0), 0)
        self.assertEqual(b.destroy_link(lb), 0)
        self.assertEqual(a.device_lock(la, 0, 0), 0)
        self.assertEqual(a.device_unlock(la), 0)

    def test_clear_releases_a_link_held_by_a_sweep_and_others_carry_on(self):
        a, la, _ = self.link()
        b, lb, _ = self.link()
        self.write(a, la, b"FREQ:STAR 4GHZ;STOP 8GHZ;:SWE:POIN 2;DWEL 1000;:FREQ:MODE SWE;:INIT;*OPC?")
        self.write(b, lb, b"PLL:LOCK?")            # not held by a's wait
        self.assertEqual(self.read(b, lb)[2], b"1\n")
        self.assertEqual(a.device_read(la, 100, 0, 0, 0, 0)[0], IO_TIMEOUT)
        self.assertEqual(a.device_clear(la, 0, 0, IO_TIMEOUT_MS), 0)
        self.write(a, la, b"*IDN?")                # the held *OPC? was dropped, not answered
        self.assertTrue(self.read(a, la)[2].startswith(b"ZELOVANT,KLYX_FS"))
        self.write(a, la, b"ABOR;*RST;*OPC?")
        self.assertEqual(self.read(a, la)[2], b"1\n")

    def test_links_are_limited_like_socket_clients(self):
        links = [self.link() for _ in range(MAX_LINKS)]
        c = vxi11.CoreClient("127.0.0.1")
        self.addCleanup(c.close)
        self.assertEqual(c.create_link(1, False, 0, "inst0")[0], OUT_OF_RESOURCES)
        first, lid, _ = links[0]
        self.assertEqual(first.destroy_link(lid), 0)
        error, extra, _, _ = c.create_link(1, False, 0, "inst0")
        self.assertEqual(error, 0)
        self.assertEqual(c.destroy_link(extra), 0)

    def test_lxi_tools_asks_for_the_identity(self):
        r = subprocess.run(["lxi", "scpi", "--address", "127.0.0.1", "*IDN?"], capture_output=True,
                           text=True, timeout=EXIT_TIMEOUT_S)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("ZELOVANT,KLYX_FS,KX000001", r.stdout)


@unittest.skipUnless(os.path.exists(GUI), "the operator program is not built")
class OperatorProgramOverVxi11(unittest.TestCase):
    def test_gui_serves_instr_beside_the_socket(self):
        with tempfile.TemporaryDirectory() as folder:
            proc = operator_program(folder, "--listen", "127.0.0.1:0", "--vxi11")
            try:
                self.assertRegex(proc.stdout.readline(), r"klyxfs: listening on 127\.0\.0\.1:\d+")
                self.assertRegex(proc.stdout.readline(), r"klyxfs: VXI-11 core channel on 127\.0\.0\.1:\d+")
                rm = pyvisa.ResourceManager("@py")
                self.addCleanup(rm.close)
                synth = rm.open_resource(INSTR, read_termination="\n", timeout=IO_TIMEOUT_MS)
                self.addCleanup(synth.close)
                self.assertEqual(synth.query("FREQ 17GHZ;*OPC?"), "1")
                self.assertEqual(synth.query("FREQ?;:SYST:ERR?"), '17000000000;0,"No error"')
            finally:
                proc.kill()
                proc.wait(EXIT_TIMEOUT_S)
                proc.stdout.close()
                proc.stderr.close()


class Registration(unittest.TestCase):
    def test_registered_while_serving_and_gone_after(self):
        served = served_vxi11()
        try:
            self.assertEqual(registered_ports(), [served.vxi11_port])
            code, err = served.stop(signal.SIGINT)
            self.assertEqual(code, 0, err)
            self.assertEqual(registered_ports(), [])
        finally:
            served.close()

    def test_without_a_portmapper_says_how_to_get_one_and_still_serves(self):
        # A namespace of its own again, with a /run of its own: no portmapper at all.
        proc = subprocess.Popen(["unshare", "--net", "--mount", "--propagation", "private", "sh", "-c",
                                 'mount -t tmpfs tmpfs /run && ip link set lo up && exec "$0" "$@"',
                                 CLI, "--simulate", "serve", "--vxi11", "--listen", "127.0.0.1:0"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            self.assertIn("listening on", proc.stdout.readline())
            self.assertIn("VXI-11 core channel on", proc.stdout.readline())
        finally:
            proc.send_signal(signal.SIGTERM)
            code = proc.wait(EXIT_TIMEOUT_S)
            err = proc.stderr.read()
            proc.stdout.close()
            proc.stderr.close()
        self.assertEqual(code, 0, err)
        self.assertIn("no portmapper (rpcbind)", err)
        self.assertIn("TCPIP::host::INSTR", err)
        self.assertIn("apt install rpcbind", err)


if __name__ == "__main__":
    unittest.main()
