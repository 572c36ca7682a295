"""Drive the synthesizer from Python through libklyxfs (ctypes, no other dependencies).

    from klyxfs import Synthesizer
    with Synthesizer(simulate=True) as synth:
        synth.frequency = 17.0      # GHz, limited to 4..32
        synth.amplitude = 0.6       # V, limited to 0.315..0.908
        synth.divide_ratio = 64     # sync divisor
        print(synth.sim_state()["output_ghz"])

The library is found through the `library` argument, else the KLYXFS_LIBRARY
environment variable, else next to this file, in ../build/lib, then by the system's
library search. The library holds one instrument per process: use one Synthesizer
at a time, from one thread.
"""

import ctypes
import ctypes.util
import json
import os
import sys

FREQUENCY_RANGE_GHZ = (4.0, 32.0)
AMPLITUDE_RANGE_V = (0.315, 0.908)

# What usb_init leaves the instrument at: the main panel's defaults.
DEFAULT_FREQUENCY_GHZ = 24.0
DEFAULT_AMPLITUDE_V = 0.9
DEFAULT_DIVIDE_RATIO = 127


class KlyxfsError(RuntimeError):
    pass


def _library_name():
    if sys.platform.startswith("win"):
        return "klyxfs.dll"
    if sys.platform == "darwin":
        return "libklyxfs.dylib"
    return "libklyxfs.so"


def _candidates(library):
    if library:
        yield library
        return
    env = os.environ.get("KLYXFS_LIBRARY")
    if env:
        yield env
        return
    here = os.path.dirname(os.path.abspath(__file__))
    name = _library_name()
    yield os.path.join(here, name)
    yield os.path.join(here, os.pardir, "build", "lib", name)
    found = ctypes.util.find_library("klyxfs")
    if found:
        yield found


def load_library(library=None):
    """The loaded library with its function signatures set."""
    loader = ctypes.WinDLL if sys.platform.startswith("win") else ctypes.CDLL  # __stdcall on Windows
    tried = []
    for path in _candidates(library):
        if os.path.sep in path and not os.path.exists(path):
            tried.append(path)
            continue
        try:
            lib = loader(path)
            break
        except OSError as e:
            tried.append("%s (%s)" % (path, e))
    else:
        raise KlyxfsError("libklyxfs not found; tried: " + ", ".join(tried))

    for name, args in (("usb_init", []), ("usb_close", []), ("set_frequency", [ctypes.c_float]),
                       ("set_amplitude", [ctypes.c_float]), ("set_divide_ratio", [ctypes.c_int]),
                       ("usb_simulate", [ctypes.c_int]),
                       ("usb_simulate_state", [ctypes.c_char_p, ctypes.c_int]),
                       ("usb_choose_serial", [ctypes.c_char_p])):
        fn = getattr(lib, name)
        fn.argtypes = args
        fn.restype = ctypes.c_int
    return lib


def _limited(value, bounds):
    # As the library limits: a NaN counts as below the range.
    low, high = bounds
    value = float(value)
    if not value >= low:
        return low
    return min(value, high)


class Synthesizer:
    """The instrument, or its simulation with simulate=True; with several attached,
    serial="..." chooses one by its serial number (else the last one listed).

    The properties return the value last given to the instrument (after the
    library's limits); the instrument itself cannot be read back.
    """

    def __init__(self, simulate=False, library=None, serial=None):
        self.simulate = bool(simulate)
        self.serial = serial
        self._lib = load_library(library)
        self._open = False
        self._frequency = DEFAULT_FREQUENCY_GHZ
        self._amplitude = DEFAULT_AMPLITUDE_V
        self._divide_ratio = DEFAULT_DIVIDE_RATIO

    def open(self):
        """Opens the instrument and brings it to its defaults (24 GHz, 127).

        Returns True when the instrument was found. Without it the library still
        runs (every setting is then lost) and False is returned.
        """
        self._lib.usb_simulate(1 if self.simulate else 0)
        self._lib.usb_choose_serial(self.serial.encode("ascii") if self.serial else None)
        r = self._lib.usb_init()
        if r < 0:
            raise KlyxfsError("usb_init: the panel resource main.uir could not be loaded")
        self._open = True
        self._frequency = DEFAULT_FREQUENCY_GHZ
        self._amplitude = DEFAULT_AMPLITUDE_V
        self._divide_ratio = DEFAULT_DIVIDE_RATIO
        return r == 1

    def close(self):
        if self._open:
            self._lib.usb_close()
            self._open = False

    def __enter__(self):
        if not self.open():
            self.close()
            raise KlyxfsError("no instrument attached")
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _require_open(self):
        if not self._open:
            raise KlyxfsError("open() the synthesizer first")

    @property
    def frequency(self):
        """Output frequency in GHz."""
        return self._frequency

    @frequency.setter
    def frequency(self, ghz):
        self._require_open()
        self._lib.set_frequency(float(ghz))
        self._frequency = _limited(ghz, FREQUENCY_RANGE_GHZ)

    @property
    def amplitude(self):
        """Output amplitude in volts (no frequency compensation)."""
        return self._amplitude

    @amplitude.setter
    def amplitude(self, volts):
        self._require_open()
        self._lib.set_amplitude(float(volts))
        self._amplitude = _limited(volts, AMPLITUDE_RANGE_V)

    @property
    def divide_ratio(self):
        """Sync divisor loaded into the sync divider (0 or less loads 1, 256 and up load 0).

        The next frequency change reloads the divider with the default divisor.
        """
        return self._divide_ratio

    @divide_ratio.setter
    def divide_ratio(self, n):
        self._require_open()
        n = int(n)
        self._lib.set_divide_ratio(n)
        self._divide_ratio = n

    def sim_state(self):
        """The simulated instrument's state as a dict (simulate=True only)."""
        size = self._lib.usb_simulate_state(None, 0)
        if size < 0:
            raise KlyxfsError("sim_state: the simulated instrument is not in use")
        buf = ctypes.create_string_buffer(size + 1)
        self._lib.usb_simulate_state(buf, size + 1)
        return json.loads(buf.value.decode("utf-8"))
