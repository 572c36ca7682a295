"""The Python wrapper over the real libklyxfs.so, on the simulated instrument."""
import os
import subprocess
import sys
import unittest

import klyxfs

LIBRARY = os.environ["KLYXFS_LIBRARY"]
EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(klyxfs.__file__)), "example.py")


class WrapperOnSimulator(unittest.TestCase):
    def setUp(self):
        self.synth = klyxfs.Synthesizer(simulate=True)
        self.assertTrue(self.synth.open())

    def tearDown(self):
        self.synth.close()

    def output_ghz(self):
        return self.synth.sim_state()["output_ghz"]

    def test_open_leaves_the_defaults(self):
        state = self.synth.sim_state()
        self.assertTrue(state["connected"])
        self.assertAlmostEqual(state["output_ghz"], 24.0, places=6)
        self.assertEqual(state["expanders"][3]["pins"] & 0xFF, 127)
        self.assertEqual((self.synth.frequency, self.synth.amplitude, self.synth.divide_ratio),
                         (24.0, 0.9, 127))

    def test_frequency_is_limited_in_the_instrument_and_the_property(self):
        for asked, applied in ((2.0, 4.0), (40.0, 32.0), (10, 10.0), (17.0, 17.0)):
            self.synth.frequency = asked
            self.assertEqual(self.synth.frequency, applied)
            self.assertAlmostEqual(self.output_ghz(), applied, delta=1e-6 * applied)

    def test_amplitude_moves_the_amplitude_wiper_within_its_limits(self):
        wipers = {}
        for volts in (0.315, 0.6, 0.908, 5.0):
            self.synth.amplitude = volts
            wipers[volts] = self.synth.sim_state()["pots"][2]["wiper"]
        self.assertEqual(self.synth.amplitude, 0.908)
        self.assertEqual(wipers[5.0], wipers[0.908])
        self.assertLess(wipers[0.315], wipers[0.6])
        self.assertLess(wipers[0.6], wipers[0.908])

    def test_divide_ratio_loads_the_sync_divider(self):
        for n, byte in ((0, 1), (64, 64), (256, 0), (1000, 0)):
            self.synth.divide_ratio = n
            self.assertEqual(self.synth.sim_state()["expanders"][3]["pins"] & 0xFF, byte, n)

    def test_closed_synthesizer_refuses_settings(self):
        self.synth.close()
        self.assertFalse(self.synth.sim_state()["connected"])
        with self.assertRaises(klyxfs.KlyxfsError):
            self.synth.frequency = 10.0


class WrapperAndLibrary(unittest.TestCase):
    def test_context_manager_opens_and_closes(self):
        with klyxfs.Synthesizer(simulate=True) as synth:
            synth.frequency = 32.0
            self.assertTrue(synth.sim_state()["connected"])
        self.assertFalse(synth.sim_state()["connected"])

    def test_serial_chooses_the_instrument(self):
        for serial, found in (("KX000001", True), ("KX000002", False), ("", True)):
            synth = klyxfs.Synthesizer(simulate=True, serial=serial)
            try:
                self.assertEqual(synth.open(), found, serial)
                self.assertEqual(synth.sim_state()["connected"], found, serial)
            finally:
                synth.close()

    def test_state_needs_the_simulator(self):
        synth = klyxfs.Synthesizer(simulate=False)
        synth._lib.usb_simulate(0)
        with self.assertRaises(klyxfs.KlyxfsError):
            synth.sim_state()

    def test_missing_library_is_reported(self):
        with self.assertRaises(klyxfs.KlyxfsError):
            klyxfs.Synthesizer(library="/nonexistent/libklyxfs.so")

    def test_library_exports_only_its_functions_and_no_qt(self):
        symbols = subprocess.run(["nm", "-D", "--defined-only", LIBRARY], capture_output=True,
                                 text=True, check=True).stdout.split()
        exported = sorted(s for s in symbols[2::3])
        self.assertEqual(exported, sorted(["usb_init", "usb_close", "set_frequency", "set_amplitude",
                                           "set_divide_ratio", "usb_simulate", "usb_simulate_state",
                                           "usb_choose_serial"]))
        needed = subprocess.run(["readelf", "-d", LIBRARY], capture_output=True, text=True,
                                check=True).stdout
        self.assertNotIn("Qt", needed)

    def test_example_runs_on_the_simulator(self):
        out = subprocess.run([sys.executable, EXAMPLE], capture_output=True, text=True,
                             check=True).stdout.splitlines()
        sweep = [l for l in out if l.startswith("set ")]
        self.assertEqual(len(sweep), 5, out)
        for line in sweep:
            asked = float(line.split()[1])
            got = float(line.split("->")[1].split()[2])
            self.assertAlmostEqual(got, asked, delta=1e-6 * asked)


if __name__ == "__main__":
    unittest.main()
