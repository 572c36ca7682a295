# SPDX-License-Identifier: MIT
"""libklyxfs.so copied where no main.uir is to be found, driven through ctypes.

The library looks for nothing: a copy of it alone in an empty folder, with the
data folders the programs search empty or absent, brings the simulated instrument
up, takes each setting and reads back what the instrument's chips hold.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

LIBRARY = os.environ["KLYXFS_LIBRARY"]
INSTALLED_DATA_DIR = os.environ["KLYXFS_INSTALLED_DATA_DIR"]
RESOURCE = "main.uir"
# The copy sits this many folders deep, so that a data folder the library might
# find from where it is (up and over to share/klyxfs) lies inside the scratch folder.
DEPTH = 4

# Runs in a child process: the library is loaded from the copy named by argv[1].
CHILD = r"""
import ctypes, json, sys
lib = ctypes.CDLL(sys.argv[1])
lib.set_frequency.argtypes = [ctypes.c_float]
lib.set_amplitude.argtypes = [ctypes.c_float]
lib.set_divide_ratio.argtypes = [ctypes.c_int]
lib.usb_simulate_state.argtypes = [ctypes.c_char_p, ctypes.c_int]
lib.get_applied.argtypes = [ctypes.POINTER(ctypes.c_float)] * 2 + [ctypes.POINTER(ctypes.c_int)]

def state():
    size = lib.usb_simulate_state(None, 0)
    buf = ctypes.create_string_buffer(size + 1)
    lib.usb_simulate_state(buf, size + 1)
    return json.loads(buf.value)

def applied():
    ghz, volts, divisor = ctypes.c_float(), ctypes.c_float(), ctypes.c_int()
    ok = lib.get_applied(ctypes.byref(ghz), ctypes.byref(volts), ctypes.byref(divisor))
    return [ok, ghz.value, volts.value, divisor.value]

def wire():
    s = state()
    return {"output_ghz": s["output_ghz"], "sync_byte": s["expanders"][3]["pins"] & 0xFF,
            "wiper": s["pots"][2]["wiper"]}

lib.usb_simulate(1)
out = {"init": lib.usb_init(), "up": wire(), "applied_up": applied()}
lib.set_frequency(17.0)
lib.set_amplitude(0.6)
lib.set_divide_ratio(64)
out["set"] = wire()
out["applied_set"] = applied()
out["close"] = lib.usb_close()
print(json.dumps(out))
"""


class LibraryAlone(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="klyxfs-alone-")
        self.addCleanup(shutil.rmtree, self.scratch)
        folder = os.path.join(self.scratch, *["d%d" % k for k in range(DEPTH)])
        os.makedirs(folder)
        self.library = os.path.join(folder, "libklyxfs.so")
        shutil.copy(os.path.realpath(LIBRARY), self.library)
        self.data_dir = os.path.join(self.scratch, "data")  # KLYXFS_DATA_DIR, empty
        self.cwd = os.path.join(self.scratch, "cwd")
        os.mkdir(self.data_dir)
        os.mkdir(self.cwd)

    def run_child(self):
        env = dict(os.environ, KLYXFS_DATA_DIR=self.data_dir)
        command = [sys.executable, "-c", CHILD, self.library]
        if os.path.exists(os.path.join(INSTALLED_DATA_DIR, RESOURCE)):
            # An installed resource is hidden by the empty folder mounted over its
            # folder, in a mount namespace of this test's own.
            if subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode != 0:
                self.skipTest("%s is installed here and cannot be hidden" % INSTALLED_DATA_DIR)
            command = ["unshare", "-m", "sh", "-c", 'mount --bind "$1" "$2" && shift 2 && exec "$@"',
                       "sh", self.data_dir, INSTALLED_DATA_DIR] + command
        run = subprocess.run(command, cwd=self.cwd, env=env, capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        return run

    def test_brings_up_sets_and_reads_back_without_a_resource_file(self):
        found = [root for root, _, files in os.walk(self.scratch) if RESOURCE in files]
        self.assertEqual(found, [])
        run = self.run_child()
        out = json.loads(run.stdout.splitlines()[-1])
        self.assertEqual(out["init"], 1, run.stdout)
        # The bring-up's defaults: 24 GHz, amplitude 0.9 V, sync divisor 127.
        self.assertAlmostEqual(out["up"]["output_ghz"], 24.0, places=6)
        self.assertEqual(out["up"]["sync_byte"], 127)
        self.assertEqual(out["applied_up"][0], 1)
        self.assertEqual(out["applied_up"][3], 127)
        self.assertAlmostEqual(out["applied_up"][1], 24.0, places=6)
        self.assertAlmostEqual(out["applied_up"][2], 0.9, places=6)
        # Each setting reached the chips and reads back as given.
        self.assertAlmostEqual(out["set"]["output_ghz"], 17.0, delta=1e-6 * 17.0)
        self.assertEqual(out["set"]["sync_byte"], 64)
        self.assertLess(out["set"]["wiper"], out["up"]["wiper"])
        self.assertEqual(out["applied_set"][0], 1)
        self.assertAlmostEqual(out["applied_set"][1], 17.0, places=6)
        self.assertAlmostEqual(out["applied_set"][2], 0.6, places=6)
        self.assertEqual(out["applied_set"][3], 64)
        self.assertEqual(out["close"], 1)
        self.assertIn("Amplitude Setting: 0.600000, val: 2.980020", run.stdout)


if __name__ == "__main__":
    unittest.main()
