# SPDX-License-Identifier: MIT
"""`klyxfs-cli --simulate serve` driven end to end by PyVISA (pyvisa-py), by the
PyMeasure class and by raw sockets, with the simulated instrument's decoded state
read back through the vendor query DIAG:SIM:STAT?."""
import json
import os
import re
import select
import signal
import socket
import subprocess
import tempfile
import threading
import unittest

import pyvisa

import klyxfs_pymeasure

CLI = os.environ["KLYX_CLI"]
START_TIMEOUT_S = 30
EXIT_TIMEOUT_S = 30
REPLY_TIMEOUT_MS = 10000
RF_PIN = 2  # expander 1 pin 2 switches the RF output


class Served:
    """klyxfs-cli --simulate serve on a free loopback port, in a folder of its own."""

    def __init__(self, *args, listen="127.0.0.1:0"):
        self.folder = tempfile.TemporaryDirectory()
        self.proc = subprocess.Popen([CLI, "--simulate", "serve", "--listen", listen, *args],
                                     cwd=self.folder.name, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        found = re.search(r"listening on (\S+):(\d+)$", line.strip())
        if not found:
            self.proc.kill()
            raise AssertionError("serve did not start: %r %r" % (line, self.proc.stderr.read()))
        self.port = int(found.group(2))
        self.resource = "TCPIP::127.0.0.1::%d::SOCKET" % self.port

    def stop(self, sig=signal.SIGTERM):
        """Signals serve; its exit code, standard error and the rest of its output."""
        self.proc.send_signal(sig)
        code = self.proc.wait(EXIT_TIMEOUT_S)
        err = self.proc.stderr.read()
        self.rest = self.proc.stdout.read()
        self.proc.stdout.close()
        self.proc.stderr.close()
        return code, err

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def close(self):
        if self.proc.poll() is None:
            self.stop()
        self.folder.cleanup()


def raw(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=REPLY_TIMEOUT_MS / 1000)
    return s, s.makefile("r", encoding="latin-1", newline="\n")


class ServeOnSimulator(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.served = Served()
        cls.rm = pyvisa.ResourceManager("@py")

    @classmethod
    def tearDownClass(cls):
        cls.rm.close()
        code, _ = cls.served.stop()
        cls.served.close()
        assert code == 0, code

    def open(self):
        inst = self.rm.open_resource(self.served.resource, read_termination="\n",
                                     write_termination="\n", timeout=REPLY_TIMEOUT_MS)
        self.addCleanup(inst.close)
        return inst

    def setUp(self):
        self.visa = self.open()
        self.visa.write("*RST;*CLS")

    def state(self):
        return json.loads(self.visa.query("DIAG:SIM:STAT?"))

    def no_errors(self):
        self.assertEqual(self.visa.query("SYST:ERR?"), '0,"No error"')

    def test_pyvisa_sets_frequency_power_output_and_divisor_on_the_hardware(self):
        v = self.visa
        self.assertEqual(v.query("*IDN?"), "ZELOVANT,KLYX_FS,KX000001,1.1.0")
        v.write("FREQ 17 GHz")
        self.assertAlmostEqual(self.state()["output_ghz"], 17.0, delta=1e-4)
        self.assertEqual(v.query("FREQ?;:PLL:LOCK?"), "17000000000;1")

        wiper = self.state()["pots"][2]["wiper"]
        v.write("POW -8 dBm")
        self.assertAlmostEqual(float(v.query("POW?")), -8.0, delta=1e-3)
        self.assertLess(self.state()["pots"][2]["wiper"], wiper)

        v.write("OUTP OFF")
        self.assertEqual(self.state()["expanders"][1]["pins"] >> RF_PIN & 1, 0)
        v.write("OUTP ON")
        self.assertEqual(self.state()["expanders"][1]["pins"] >> RF_PIN & 1, 1)

        v.write("SYNC:DIV 64")  # 17 GHz takes multiples of 3: rounded as a frequency change would
        self.assertEqual(self.state()["expanders"][3]["pins"] & 0xFF, 66)
        self.assertEqual(v.query("SYNC:DIV?"), "66")
        self.no_errors()

    def test_each_sweep_point_reaches_the_hardware(self):
        v = self.visa
        self.state()  # forget the outputs decoded so far
        v.write("FREQ:STAR 20GHZ;STOP 26GHZ;:SWE:POIN 4;DWEL 1ms;:FREQ:MODE SWE;:INIT")
        self.assertEqual(v.query("*OPC?"), "1")
        outputs = self.state()["outputs_ghz"]
        self.assertEqual(len(outputs), 4, outputs)
        for got, asked in zip(outputs, (20.0, 22.0, 24.0, 26.0)):
            self.assertAlmostEqual(got, asked, delta=1e-4)
        self.assertEqual(v.query("FREQ?"), "26000000000")
        self.no_errors()

    def test_pymeasure_class_drives_the_instrument(self):
        synth = klyxfs_pymeasure.KlyxFs(self.served.resource)
        self.addCleanup(synth.adapter.connection.close)
        self.assertIn("KLYX_FS", synth.id)
        synth.frequency = 12.5e9
        self.assertEqual(synth.frequency, 12.5e9)
        self.assertAlmostEqual(self.state()["output_ghz"], 12.5, delta=1e-4)
        synth.power = -6
        self.assertAlmostEqual(synth.power, -6, delta=1e-3)
        synth.output_enabled = False
        self.assertFalse(synth.output_enabled)
        synth.output_enabled = True
        synth.sync_divisor = 10
        self.assertEqual(synth.sync_divisor, 10)
        self.assertAlmostEqual(synth.sync_frequency, 12.5e9 / (8 * 10), delta=1)
        self.assertTrue(synth.locked)
        synth.sweep_start, synth.sweep_stop = 8e9, 9e9
        synth.sweep_points, synth.sweep_dwell = 3, 0.001
        self.assertEqual((synth.sweep_start, synth.sweep_stop, synth.sweep_points, synth.sweep_dwell),
                         (8e9, 9e9, 3, 0.001))
        self.state()
        synth.sweep()
        self.assertEqual(len(self.state()["outputs_ghz"]), 3)
        synth.abort_sweep()
        with self.assertRaisesRegex(klyxfs_pymeasure.KlyxFsError, "-222"):
            synth.frequency = 40e9
        self.assertEqual(synth.frequency, 9e9)

    def test_several_clients_at_once_each_get_their_own_replies(self):
        clients = [self.open() for _ in range(8)]
        got = [[] for _ in clients]

        def work(k):
            for i in range(20):
                got[k].append(clients[k].query("FREQ %dMHZ;FREQ?" % (5000 + 100 * k + i)))

        threads = [threading.Thread(target=work, args=(k,)) for k in range(len(clients))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for k, replies in enumerate(got):
            self.assertEqual(replies, ["%d000000" % (5000 + 100 * k + i) for i in range(20)])

    def test_bad_input_gives_errors_and_the_connection_stays(self):
        s, f = raw(self.served.port)
        with s, f:
            s.sendall(b"FREQ 5GHZ\x00\xff\n")
            s.sendall(b"SYST:ERR?\n")
            self.assertEqual(f.readline(), '-100,"Command error"\n')
            s.sendall(b"FREQ 6GHZ;" + b" " * (70 * 1024) + b"\nSYST:ERR?\n")
            self.assertEqual(f.readline(), '-223,"Too much data"\n')
            s.sendall(b"*IDN?\n")
            self.assertTrue(f.readline().startswith("ZELOVANT,KLYX_FS"))
        self.assertEqual(self.visa.query("FREQ?"), "24000000000")

    def test_pyvisa_example_runs(self):
        example = os.path.join(os.path.dirname(klyxfs_pymeasure.__file__), "remote_example.py")
        r = subprocess.run(["/usr/bin/python3", example, "127.0.0.1", str(self.served.port)],
                           capture_output=True, text=True, timeout=EXIT_TIMEOUT_S)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("frequency 17000000000 Hz", r.stdout)
        self.assertIn("sweep ended at 26000000000 Hz", r.stdout)
        self.assertIn('errors: 0,"No error"', r.stdout)


class ServeLifetime(unittest.TestCase):
    def test_sigterm_closes_the_instrument_and_saves_nothing(self):
        served = Served("--state")  # the simulated instrument's state once serve has ended
        try:
            s, f = raw(served.port)
            with s, f:
                s.sendall(b"FREQ 17GHZ;*OPC?\n")
                self.assertEqual(f.readline(), "1\n")
            code, err = served.stop()
            self.assertEqual(code, 0, err)
            self.assertFalse(json.loads(served.rest.splitlines()[-1])["connected"])
            self.assertFalse(os.path.exists(served.path("settings.cfg")))
        finally:
            served.close()

    def test_save_writes_what_the_script_set(self):
        served = Served("--save")
        try:
            s, f = raw(served.port)
            with s, f:
                s.sendall(b"FREQ 17GHZ;:VOLT 0.5;:SYNC:DIV 64;*OPC?\n")
                self.assertEqual(f.readline(), "1\n")
            code, err = served.stop(signal.SIGINT)
            self.assertEqual(code, 0, err)
            with open(served.path("settings.cfg")) as saved:
                self.assertEqual(saved.read().splitlines()[1:],
                                 ["FREQUENCY 17.0000", "AMPLITUDE 500.0000", "SYNC_DIVISOR 64"])
        finally:
            served.close()

    def test_clients_coming_and_going_are_logged_with_their_address(self):
        served = Served()

        def next_client_line():
            while select.select([served.proc.stderr], [], [], REPLY_TIMEOUT_MS / 1000)[0]:
                line = served.proc.stderr.readline()
                if " client " in line or not line:
                    return line.strip()
            return "<nothing logged>"

        try:
            first, f1 = raw(served.port)
            me1 = "127.0.0.1:%d" % first.getsockname()[1]
            self.assertEqual(next_client_line(), "klyxfs-cli serve: client %s connected (1 client)" % me1)
            second, f2 = raw(served.port)
            me2 = "127.0.0.1:%d" % second.getsockname()[1]
            self.assertEqual(next_client_line(), "klyxfs-cli serve: client %s connected (2 clients)" % me2)
            f1.close()
            first.close()
            self.assertEqual(next_client_line(), "klyxfs-cli serve: client %s disconnected (1 client)" % me1)
            with second, f2:
                second.sendall(b"*OPC?\n")
                self.assertEqual(f2.readline(), "1\n")
            self.assertEqual(next_client_line(), "klyxfs-cli serve: client %s disconnected (0 clients)" % me2)
        finally:
            served.close()

    def test_other_address_than_loopback_is_warned_about(self):
        served = Served(listen="0.0.0.0:0")
        try:
            code, err = served.stop()
            self.assertEqual(code, 0)
            self.assertRegex(err, r"warning: listening on 0\.0\.0\.0:\d+: anyone who can reach it")
        finally:
            served.close()

    def test_refusals_at_start(self):
        for args, code, says in ((["--listen", "localhost:5025"], 2, "not a numeric IP address"),
                                 (["--listen", "127.0.0.1:99999"], 2, "not a port number"),
                                 (["--idle-timeout", "-1"], 2, "--idle-timeout takes seconds"),
                                 (["--idle-timeout", "soon"], 2, "--idle-timeout takes seconds"),
                                 (["--bogus"], 2, "unexpected argument '--bogus'")):
            r = subprocess.run([CLI, "--simulate", "serve", *args], capture_output=True, text=True,
                               timeout=EXIT_TIMEOUT_S)
            self.assertEqual(r.returncode, code, args)
            self.assertIn(says, r.stderr, args)
        served = Served()
        try:
            taken = subprocess.run([CLI, "--simulate", "serve", "--listen", "127.0.0.1:%d" % served.port],
                                   capture_output=True, text=True, timeout=EXIT_TIMEOUT_S)
            self.assertEqual(taken.returncode, 1)
            self.assertIn("cannot listen on 127.0.0.1:%d" % served.port, taken.stderr)
        finally:
            served.close()

    def test_serial_chooses_the_instrument_served(self):
        for serial, idn, error in (("KX000001", "ZELOVANT,KLYX_FS,KX000001,1.1.0", '0,"No error"'),
                                   ("KX000002", "ZELOVANT,KLYX_FS,0,1.1.0", '-241,"Hardware missing"')):
            with self.subTest(serial=serial):
                served = Served("--serial", serial)
                try:
                    s, f = raw(served.port)
                    s.sendall(b"*IDN?\nFREQ 17 GHz;:SYST:ERR?\n")
                    self.assertEqual([f.readline().strip(), f.readline().strip()], [idn, error])
                    s.close()
                finally:
                    served.close()


if __name__ == "__main__":
    unittest.main()
