# SPDX-License-Identifier: MIT
"""Drive the synthesizer from Python through libklyxfs (ctypes, no other dependencies).

    from klyxfs import Synthesizer
    with Synthesizer(simulate=True) as synth:
        synth.frequency = 17.0      # GHz, 4..32
        synth.amplitude = 0.6       # V, 0.315..0.908
        synth.divide_ratio = 64     # sync divisor, 1..256
        print(synth.sim_state()["output_ghz"])

Values outside these ranges, values that are not finite and booleans raise
ValueError or TypeError before anything reaches the instrument. The properties read
back what the instrument was given.

The library is found through the `library` argument, else the KLYXFS_LIBRARY
environment variable, else next to this file, in ../build/lib, then by its soname
libklyxfs.so.1 (as installed by the libklyxfs1 package), then by the system's
library search. The library holds one instrument per process: use one Synthesizer
at a time. Calls from several threads are safe; they run one after another.
"""

import ctypes
import ctypes.util
import json
import math
import numbers
import operator
import os
import sys
import threading

FREQUENCY_RANGE_GHZ = (4.0, 32.0)
AMPLITUDE_RANGE_V = (0.315, 0.908)
DIVIDE_RATIO_RANGE = (1, 256)

# The library's major version; a package installs the library under this name.
_INSTALLED_SONAME = "libklyxfs.so.1"

# The functions a library must export to be libklyxfs, with their argument types.
_FUNCTIONS = (
    ("usb_init", []),
    ("usb_close", []),
    ("set_frequency", [ctypes.c_float]),
    ("set_amplitude", [ctypes.c_float]),
    ("set_divide_ratio", [ctypes.c_int]),
    ("usb_simulate", [ctypes.c_int]),
    ("usb_simulate_state", [ctypes.c_char_p, ctypes.c_int]),
    ("get_applied", [ctypes.POINTER(ctypes.c_float), ctypes.POINTER(ctypes.c_float),
                     ctypes.POINTER(ctypes.c_int)]),
    ("usb_choose_serial", [ctypes.c_char_p]),
)

# The library drives one instrument per process; the wrapper's steps that take more
# than one call (set, then read back) must not interleave either.
_LOCK = threading.RLock()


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
    if sys.platform.startswith("linux"):
        yield _INSTALLED_SONAME  # an installed package: the loader's own search finds it
    found = ctypes.util.find_library("klyxfs")
    if found:
        yield found


def _bind(lib):
    """Sets the signatures; False when lib lacks one of the functions."""
    for name, args in _FUNCTIONS:
        fn = getattr(lib, name, None)
        if fn is None:
            return False
        fn.argtypes = args
        fn.restype = ctypes.c_int
    return True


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
        except OSError as e:
            tried.append("%s (%s)" % (path, e))
            continue
        if _bind(lib):
            return lib
        tried.append("%s (not libklyxfs: its functions are missing)" % path)
    raise KlyxfsError("libklyxfs not found; tried: " + ", ".join(tried))


def _real_in(value, bounds, what):
    """value as a float within bounds; TypeError or ValueError before anything is sent."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError("%s must be a number, not %s" % (what, type(value).__name__))
    value = float(value)
    low, high = bounds
    if not math.isfinite(value) or not low <= value <= high:
        raise ValueError("%s must be within %g..%g, not %r" % (what, low, high, value))
    return value


def _integer_in(value, bounds, what):
    if isinstance(value, bool):
        raise TypeError("%s must be a whole number, not bool" % what)
    try:
        value = operator.index(value)
    except TypeError:
        raise TypeError("%s must be a whole number, not %s" % (what, type(value).__name__)) from None
    low, high = bounds
    if not low <= value <= high:
        raise ValueError("%s must be within %d..%d, not %d" % (what, low, high, value))
    return value


def _shortest(single):
    """A single-precision value as the shortest decimal that reads back as it (24.9,
    not 24.899999618530273)."""
    for digits in range(6, 10):
        text = "%.*g" % (digits, single)
        if ctypes.c_float(float(text)).value == single:
            return float(text)
    return single


class Synthesizer:
    """The instrument, or its simulation with simulate=True; with several attached,
    serial="..." chooses one by its serial number (else the last one listed).

    The properties read back what the instrument was last given: the frequency and
    amplitude as applied, and the divisor the sync divider holds (a frequency change
    reloads it with the default divisor, rounded up where the band needs it).
    """

    def __init__(self, simulate=False, library=None, serial=None):
        self.simulate = bool(simulate)
        self.serial = serial
        self._lib = load_library(library)
        self._open = False

    def open(self):
        """Opens the instrument and brings it to its defaults (24 GHz, 0.9 V, 127).

        Returns True when the instrument was found, else False (and the settings then
        raise KlyxfsError until an open() succeeds).
        """
        with _LOCK:
            self._lib.usb_simulate(1 if self.simulate else 0)
            self._lib.usb_choose_serial(self.serial.encode("ascii") if self.serial else None)
            r = self._lib.usb_init()
            if r < 0:
                raise KlyxfsError("usb_init: the library cannot be set up")
            self._open = r == 1
            if not self._open:
                self._lib.usb_close()
            return self._open

    def close(self):
        with _LOCK:
            if self._open:
                self._lib.usb_close()
                self._open = False

    def __enter__(self):
        if not self.open():
            raise KlyxfsError("no instrument attached")
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _applied(self):
        """(GHz, volts, divisor) as the library reads them back."""
        ghz, volts, divisor = ctypes.c_float(), ctypes.c_float(), ctypes.c_int()
        with _LOCK:
            self._require_open()
            if self._lib.get_applied(ctypes.byref(ghz), ctypes.byref(volts), ctypes.byref(divisor)) != 1:
                self._open = False
                raise KlyxfsError("the instrument is not open")
        return _shortest(ghz.value), _shortest(volts.value), divisor.value

    def _require_open(self):
        if not self._open:
            raise KlyxfsError("no instrument open: open() the synthesizer first")

    def _send(self, fn, value):
        with _LOCK:
            self._require_open()
            fn(value)

    @property
    def frequency(self):
        """Output frequency in GHz (4..32), as applied."""
        return self._applied()[0]

    @frequency.setter
    def frequency(self, ghz):
        self._send(self._lib.set_frequency, _real_in(ghz, FREQUENCY_RANGE_GHZ, "frequency"))

    @property
    def amplitude(self):
        """Output amplitude in volts (0.315..0.908, no frequency compensation), as applied."""
        return self._applied()[1]

    @amplitude.setter
    def amplitude(self, volts):
        self._send(self._lib.set_amplitude, _real_in(volts, AMPLITUDE_RANGE_V, "amplitude"))

    @property
    def divide_ratio(self):
        """Sync divisor the sync divider holds (1..256).

        The next frequency change reloads the divider with the default divisor.
        """
        return self._applied()[2]

    @divide_ratio.setter
    def divide_ratio(self, n):
        self._send(self._lib.set_divide_ratio, _integer_in(n, DIVIDE_RATIO_RANGE, "divide_ratio"))

    def sim_state(self):
        """The simulated instrument's state as a dict (simulate=True only)."""
        with _LOCK:
            size = self._lib.usb_simulate_state(None, 0)
            if size < 0:
                raise KlyxfsError("sim_state: the simulated instrument is not in use")
            buf = ctypes.create_string_buffer(size + 1)
            self._lib.usb_simulate_state(buf, size + 1)
        return json.loads(buf.value.decode("utf-8"))
