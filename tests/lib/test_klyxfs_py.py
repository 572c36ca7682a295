# SPDX-License-Identifier: MIT
"""The Python wrapper over the real libklyxfs.so, on the simulated instrument."""
import ctypes.util
import math
import os
import subprocess
import sys
import threading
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

    def sync_byte(self):
        return self.synth.sim_state()["expanders"][3]["pins"] & 0xFF

    def test_open_leaves_the_defaults(self):
        state = self.synth.sim_state()
        self.assertTrue(state["connected"])
        self.assertAlmostEqual(state["output_ghz"], 24.0, places=6)
        self.assertEqual(self.sync_byte(), 127)
        self.assertEqual((self.synth.frequency, self.synth.amplitude, self.synth.divide_ratio),
                         (24.0, 0.9, 127))

    def test_settings_reach_the_instrument_and_read_back_as_applied(self):
        for ghz in (4, 10.5, 17.3, 24.899, 32.0):
            self.synth.frequency = ghz
            self.assertEqual(self.synth.frequency, ghz)
            self.assertAlmostEqual(self.output_ghz(), ghz, delta=1e-6 * ghz)
        wipers = {}
        for volts in (0.315, 0.6, 0.908):
            self.synth.amplitude = volts
            self.assertEqual(self.synth.amplitude, volts)
            wipers[volts] = self.synth.sim_state()["pots"][2]["wiper"]
        self.assertLess(wipers[0.315], wipers[0.6])
        self.assertLess(wipers[0.6], wipers[0.908])
        for n, byte in ((1, 1), (64, 64), (255, 255), (256, 0)):
            self.synth.divide_ratio = n
            self.assertEqual(self.sync_byte(), byte, n)
            self.assertEqual(self.synth.divide_ratio, n)

    def test_a_frequency_change_reloads_the_divider_and_the_property_says_so(self):
        self.synth.divide_ratio = 64
        for ghz, divisor in ((24.0, 127), (17.0, 129)):  # 127 rounded up to the band's step
            self.synth.frequency = ghz
            self.assertEqual(self.synth.divide_ratio, divisor)
            self.assertEqual(self.sync_byte(), divisor)

    def test_bad_values_raise_before_anything_is_sent(self):
        cases = (
            ("frequency", 2.0, ValueError), ("frequency", 40, ValueError),
            ("frequency", math.nan, ValueError), ("frequency", math.inf, ValueError),
            ("frequency", True, TypeError), ("frequency", "17", TypeError), ("frequency", None, TypeError),
            ("amplitude", 5.0, ValueError), ("amplitude", 0.1, ValueError),
            ("amplitude", -math.inf, ValueError), ("amplitude", False, TypeError),
            ("divide_ratio", 0, ValueError), ("divide_ratio", 300, ValueError),
            ("divide_ratio", 2 ** 31 + 64, ValueError), ("divide_ratio", -1, ValueError),
            ("divide_ratio", True, TypeError), ("divide_ratio", 64.0, TypeError),
            ("divide_ratio", "64", TypeError),
        )
        before = self.synth.sim_state()
        for name, value, error in cases:
            with self.subTest(name=name, value=value):
                with self.assertRaises(error):
                    setattr(self.synth, name, value)
                self.assertEqual(self.synth.sim_state(), before)

    def test_closed_synthesizer_refuses_settings(self):
        self.synth.close()
        self.assertFalse(self.synth.sim_state()["connected"])
        with self.assertRaises(klyxfs.KlyxfsError):
            self.synth.frequency = 10.0
        with self.assertRaises(klyxfs.KlyxfsError):
            self.synth.divide_ratio

    def test_threads_setting_at_once_run_one_after_another(self):
        errors = []

        def hammer(offset):
            try:
                for i in range(200):
                    self.synth.frequency = 4.0 + (offset + i) % 28
                    self.synth.divide_ratio = 1 + (offset + i) % 256
                    self.synth.divide_ratio
            except Exception as e:  # reported below, in the test's own thread
                errors.append(e)

        threads = [threading.Thread(target=hammer, args=(k * 7,)) for k in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        self.assertAlmostEqual(self.output_ghz(), self.synth.frequency, delta=1e-5)
        self.assertEqual(self.sync_byte(), self.synth.divide_ratio)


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
    def test_without_an_instrument_open_says_so_and_settings_raise(self):
        synth = klyxfs.Synthesizer(simulate=False)
        if synth.open():
            synth.close()
            self.skipTest("an instrument is attached to this machine")
        for name, value in (("frequency", 10.0), ("amplitude", 0.5), ("divide_ratio", 8)):
            with self.assertRaises(klyxfs.KlyxfsError):
                setattr(synth, name, value)
        with self.assertRaises(klyxfs.KlyxfsError):
            synth.frequency
        with self.assertRaises(klyxfs.KlyxfsError), synth:
            pass

    def test_state_needs_the_simulator(self):
        synth = klyxfs.Synthesizer(simulate=False)
        synth._lib.usb_simulate(0)
        with self.assertRaises(klyxfs.KlyxfsError):
            synth.sim_state()

    def test_a_path_that_is_not_this_library_is_refused(self):
        for path in ("/nonexistent/libklyxfs.so", ctypes.util.find_library("c"), os.path.abspath(__file__)):
            with self.subTest(path=path):
                with self.assertRaises(klyxfs.KlyxfsError):
                    klyxfs.Synthesizer(library=path)

    def test_library_exports_only_its_functions_and_no_qt(self):
        symbols = subprocess.run(["nm", "-D", "--defined-only", LIBRARY], capture_output=True,
                                 text=True, check=True).stdout.split()
        exported = sorted(s for s in symbols[2::3])
        self.assertEqual(exported, sorted(["usb_init", "usb_close", "set_frequency", "set_amplitude",
                                           "set_divide_ratio", "usb_simulate", "usb_simulate_state",
                                           "usb_choose_serial", "get_applied"]))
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
