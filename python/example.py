#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Sweep the synthesizer over a few frequencies.

    python3 python/example.py              # on the simulated instrument
    python3 python/example.py --hardware   # on the instrument attached by USB
"""
import sys

from klyxfs import Synthesizer


def main():
    hardware = "--hardware" in sys.argv[1:]
    with Synthesizer(simulate=not hardware) as synth:
        synth.amplitude = 0.6
        synth.divide_ratio = 64
        for ghz in (4.0, 10.0, 17.0, 24.0, 32.0):
            synth.frequency = ghz
            if hardware:
                print("set %.3f GHz" % synth.frequency)
            else:
                state = synth.sim_state()
                pll = state["pll"]["registers"]
                print("set %6.3f GHz -> simulated output %9.6f GHz (PLL integer %d, fraction %d)"
                      % (synth.frequency, state["output_ghz"], pll["0x03"], pll["0x04"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
