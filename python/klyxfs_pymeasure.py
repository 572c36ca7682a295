# SPDX-License-Identifier: MIT
"""The KLYX_FS synthesizer as a PyMeasure instrument, over SCPI on TCP.

The instrument is served by `klyxfs-cli serve` (or the operator program started
with `klyxfs --listen 127.0.0.1:5025`); this class talks to it through PyVISA
(the pure-Python pyvisa-py backend by default), over the raw socket or, when
served with --vxi11, as "TCPIP::127.0.0.1::INSTR":

    from klyxfs_pymeasure import KlyxFs
    synth = KlyxFs("TCPIP::127.0.0.1::5025::SOCKET")
    synth.frequency = 17e9          # Hz
    synth.power = -8                # dBm at the output
    synth.output_enabled = True
    synth.sweep_start, synth.sweep_stop = 20e9, 26e9
    synth.sweep_points, synth.sweep_dwell = 4, 0.01
    synth.sweep()                   # runs one sweep and waits for its end

A setting the instrument refuses (out of range, or not possible in its present
state) raises KlyxFsError with the instrument's error text; nothing is clamped.
"""

from pymeasure.instruments import Instrument
from pymeasure.instruments.validators import strict_discrete_set

DEFAULT_RESOURCE = "TCPIP::127.0.0.1::5025::SOCKET"


class KlyxFsError(RuntimeError):
    pass


def _whole(value):
    return int(round(float(value)))


class KlyxFs(Instrument):
    """KLYX_FS microwave frequency synthesizer, 4 GHz to 32 GHz."""

    frequency = Instrument.control(
        "FREQ?", "FREQ %.3f",
        """Output frequency in Hz (4 GHz to 32 GHz; from 50 MHz with Extra Range on
        the instrument's More Features panel). Not settable while a sweep runs.""",
        check_set_errors=True)

    power = Instrument.control(
        "POW?", "POW %.6g",
        """Output power in dBm at the present frequency; its reach depends on the
        frequency.""",
        check_set_errors=True)

    amplitude = Instrument.control(
        "VOLT?", "VOLT %.6g",
        """The amplitude setting in volts (0.3153 V to 0.9084 V).""",
        check_set_errors=True)

    output_enabled = Instrument.control(
        "OUTP?", "OUTP %d",
        """RF output on (True) or off (False). A frequency change switches the
        output line as its band needs, as on the instrument's own panel.""",
        validator=strict_discrete_set, values={True: 1, False: 0}, map_values=True,
        check_set_errors=True)

    sync_divisor = Instrument.control(
        "SYNC:DIV?", "SYNC:DIV %d",
        """Sync output divisor (1 to 256); reads the divisor the divider holds,
        which a frequency change may have rounded up.""",
        get_process=_whole, set_process=_whole, check_set_errors=True)

    sync_frequency = Instrument.measurement(
        "SYNC:FREQ?", """Frequency at the sync output in Hz.""")

    locked = Instrument.measurement(
        "PLL:LOCK?", """Whether the PLL reports lock.""",
        values={True: 1, False: 0}, map_values=True)

    sweep_start = Instrument.control(
        "FREQ:STAR?", "FREQ:STAR %.3f", """Sweep start frequency in Hz.""", check_set_errors=True)

    sweep_stop = Instrument.control(
        "FREQ:STOP?", "FREQ:STOP %.3f", """Sweep stop frequency in Hz.""", check_set_errors=True)

    sweep_points = Instrument.control(
        "SWE:POIN?", "SWE:POIN %d", """Number of sweep points (2 to 10001).""",
        get_process=_whole, set_process=_whole, check_set_errors=True)

    sweep_dwell = Instrument.control(
        "SWE:DWEL?", "SWE:DWEL %.6g", """Time on each sweep point in seconds (1 ms to 1000 s).""",
        check_set_errors=True)

    def __init__(self, adapter=DEFAULT_RESOURCE, **kwargs):
        kwargs.setdefault("read_termination", "\n")
        kwargs.setdefault("write_termination", "\n")
        kwargs.setdefault("timeout", 10000)
        if isinstance(adapter, str):
            kwargs.setdefault("visa_library", "@py")
        super().__init__(adapter, "KLYX_FS frequency synthesizer", includeSCPI=True, **kwargs)

    def check_errors(self):
        """Reads the instrument's error queue; raises KlyxFsError when it held any."""
        errors = []
        while True:
            reply = self.ask("SYST:ERR?").strip()
            if reply.startswith("0,"):
                break
            errors.append(reply)
        if errors:
            raise KlyxFsError("; ".join(errors))
        return errors

    def start_sweep(self):
        """Starts one pass of the step sweep from sweep_start to sweep_stop."""
        self.write("FREQ:MODE SWE;:INIT")
        self.check_errors()

    def wait_for_sweep(self):
        """Returns when the sweep under way has ended (the time-out must cover it)."""
        self.ask("*OPC?")

    def sweep(self):
        """One sweep pass, waited for."""
        self.start_sweep()
        self.wait_for_sweep()

    def abort_sweep(self):
        """Stops a sweep and goes back to a fixed frequency."""
        self.write("ABOR;:FREQ:MODE CW")
        self.check_errors()
