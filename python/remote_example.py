# SPDX-License-Identifier: MIT
"""Plain PyVISA against the synthesizer served over SCPI.

    klyxfs-cli --simulate serve &            # or: klyxfs --listen 127.0.0.1:5025
    python3 remote_example.py                # or: python3 remote_example.py 127.0.0.1 5025

Sets a frequency and a power, then sweeps 20 GHz to 26 GHz in four points and
prints what the instrument reports at the end.
"""
import sys

import pyvisa


def main(host="127.0.0.1", port=5025):
    rm = pyvisa.ResourceManager("@py")
    synth = rm.open_resource("TCPIP::%s::%d::SOCKET" % (host, port),
                             read_termination="\n", write_termination="\n", timeout=10000)
    print(synth.query("*IDN?"))
    synth.write("*RST;*CLS")
    synth.write("FREQ 17 GHz;:POW -8 dBm;:OUTP ON")
    print("frequency %s Hz, power %s dBm, locked %s" %
          (synth.query("FREQ?"), synth.query("POW?"), synth.query("PLL:LOCK?")))
    synth.write("FREQ:STAR 20 GHz;STOP 26 GHz;:SWE:POIN 4;DWEL 10 ms")
    synth.write("FREQ:MODE SWE;:INIT")
    synth.query("*OPC?")  # answers when the sweep has ended
    print("sweep ended at %s Hz" % synth.query("FREQ?"))
    print("errors: %s" % synth.query("SYST:ERR?"))
    synth.write("FREQ:MODE CW")
    synth.close()


if __name__ == "__main__":
    main(*(sys.argv[1:2] + [int(a) for a in sys.argv[2:3]]))
