# SPDX-License-Identifier: MIT
"""`klyxfs-cli serve` without --simulate on the emulated FT232R (the stand-in
preloaded: Debian's libftdi1 and the real USB path), driven by PyVISA. What the
instrument received is read from the emulator's state file, decoded by
`klyxfs-cli --simulate=FILE --state` itself; the file follows the program's looks
at the bus (the connection watch, every 0.5 s)."""
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import pyvisa

CLI = os.environ["KLYX_CLI"]
PRELOAD = os.environ["USBEMU_PRELOAD"]
START_TIMEOUT_S = 60
SETTLE_TIMEOUT_S = 15
EXIT_TIMEOUT_S = 30
REPLY_TIMEOUT_MS = 20000
RF_PIN = 2  # expander 1 pin 2 switches the RF output
NO_ERROR = '0,"No error"'
HARDWARE_MISSING = '-241,"Hardware missing"'


class ServedOnUsb:
    """klyxfs-cli serve on a free loopback port with the emulated FT232R, plugged in
    while the file `plugged` exists."""

    def __init__(self, plugged=True):
        self.folder = tempfile.TemporaryDirectory()
        self.plug_file = os.path.join(self.folder.name, "plugged")
        self.state_file = os.path.join(self.folder.name, "emulated.json")
        if plugged:
            self.plug()
        # KLYXFS_USBEMU_LATENCY_US=0: the transfers take no real time here.
        env = dict(os.environ, LD_PRELOAD=PRELOAD, KLYXFS_USBEMU_PLUGGED=self.plug_file,
                   KLYXFS_USBEMU_STATE=self.state_file, KLYXFS_USBEMU_LATENCY_US="0")
        self.proc = subprocess.Popen([CLI, "serve", "--listen", "127.0.0.1:0"], cwd=self.folder.name,
                                     env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        found = re.search(r"listening on (\S+):(\d+)$", line.strip())
        if not found:
            self.proc.kill()
            raise AssertionError("serve did not start: %r %r" % (line, self.proc.stderr.read()))
        self.resource = "TCPIP::127.0.0.1::%s::SOCKET" % found.group(2)

    def plug(self):
        open(self.plug_file, "w").close()

    def unplug(self):
        os.remove(self.plug_file)

    def wire(self):
        """The emulated instrument's decoded state as it stood at the last look."""
        copy = os.path.join(self.folder.name, "copy.json")
        shutil.copyfile(self.state_file, copy)
        out = subprocess.run([CLI, "--simulate=" + copy, "--state", "list"], check=True,
                             capture_output=True, text=True).stdout
        return json.loads(out.strip().splitlines()[-1])

    def wire_when(self, holds, what):
        """The wire once `holds(state)`; fails when it never does."""
        end = time.monotonic() + SETTLE_TIMEOUT_S
        while True:
            state = self.wire() if os.path.exists(self.state_file) else None
            if state is not None and holds(state):
                return state
            if time.monotonic() > end:
                raise AssertionError("the wire never showed %s: %r" % (what, state))
            time.sleep(0.1)

    def close(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(EXIT_TIMEOUT_S)
        self.proc.stdout.close()
        self.proc.stderr.close()
        self.folder.cleanup()


def rf(state):
    return state["expanders"][1]["pins"] >> RF_PIN & 1


class ServeOnEmulatedUsb(unittest.TestCase):
    def setUp(self):
        self.rm = pyvisa.ResourceManager("@py")
        self.addCleanup(self.rm.close)

    def serve(self, plugged):
        served = ServedOnUsb(plugged)
        self.addCleanup(served.close)
        visa = self.rm.open_resource(served.resource, read_termination="\n", write_termination="\n",
                                     timeout=REPLY_TIMEOUT_MS)
        self.addCleanup(visa.close)
        return served, visa

    def test_settings_and_a_sweep_reach_the_instrument(self):
        served, v = self.serve(plugged=True)
        self.assertEqual(v.query("*IDN?"), "ZELOVANT,KLYX_FS,KX000001,1.1.0")
        before = served.wire_when(lambda s: abs(s["output_ghz"] - 24.0) < 1e-4, "the bring-up at 24 GHz")

        v.write("FREQ 17 GHz;:POW -8 dBm;:OUTP OFF")
        self.assertEqual(v.query("PLL:LOCK?;:SYST:ERR?"), "1;" + NO_ERROR)
        # The file may be written in the middle of a message (at a wait of its own):
        # the whole of it shows at a later look.
        lower = before["pots"][2]["wiper"]
        served.wire_when(lambda s: abs(s["output_ghz"] - 17.0) < 1e-4 and s["pots"][2]["wiper"] < lower
                         and rf(s) == 0, "17 GHz, a lower amplitude and RF off")

        v.write("OUTP ON;:FREQ:STAR 20GHZ;STOP 26GHZ;:SWE:POIN 4;DWEL 1ms;:FREQ:MODE SWE;:INIT")
        self.assertEqual(v.query("*OPC?;:FREQ?;:SYST:ERR?"), "1;26000000000;" + NO_ERROR)
        served.wire_when(lambda s: abs(s["output_ghz"] - 26.0) < 1e-4 and rf(s) == 1,
                         "the sweep's last point with RF on")

    def test_without_the_instrument_commands_are_refused_until_it_is_plugged_in(self):
        served, v = self.serve(plugged=False)
        for command in ("FREQ 17 GHz", "POW -8 dBm", "OUTP OFF", "FREQ:MODE SWE;:INIT"):
            with self.subTest(command=command):
                self.assertEqual(v.query(command + ";:SYST:ERR?"), HARDWARE_MISSING)
        # What needs no instrument still answers.
        self.assertEqual(v.query("FREQ:MODE CW;:FREQ?;:SYST:VERS?;:SYST:ERR?"),
                         "24000000000;1999.0;" + NO_ERROR)

        served.plug()
        end = time.monotonic() + SETTLE_TIMEOUT_S
        while v.query("PLL:LOCK?;:SYST:ERR?") != "1;" + NO_ERROR:
            self.assertLess(time.monotonic(), end, "the plugged-in instrument was never taken up")
            time.sleep(0.1)
        self.assertEqual(v.query("*IDN?"), "ZELOVANT,KLYX_FS,KX000001,1.1.0")
        v.write("FREQ 17 GHz")
        self.assertEqual(v.query("SYST:ERR?"), NO_ERROR)
        served.wire_when(lambda s: abs(s["output_ghz"] - 17.0) < 1e-4, "17 GHz after plugging in")

        served.unplug()
        while v.query("FREQ 18 GHz;:SYST:ERR?") != HARDWARE_MISSING:
            self.assertLess(time.monotonic(), end + SETTLE_TIMEOUT_S, "the unplugging was never noticed")
            time.sleep(0.1)


if __name__ == "__main__":
    unittest.main()
