# SPDX-License-Identifier: MIT
"""Two VISA sessions on one instrument served on the emulated FT232R at 1 ms per USB
transfer: an unmodified PyMeasure driver of another maker's generator in one, plain
PyVISA in the other. Each transfer takes real time, so one session's settings are
still on their way when the other asks; its answers must still follow them."""
import socket
import unittest

import pyvisa
from pymeasure.instruments.agilent import Agilent8257D

from test_hostile_py import ServedOnUsb

TIMEOUT_MS = 60000


class TwoSessionsOnEmulatedUsb(unittest.TestCase):
    def setUp(self):
        self.served = ServedOnUsb()
        self.addCleanup(self.served.close)
        self.assertEqual(self.served.ask("*OPC?"), "1")  # brought up
        resource = "TCPIP::127.0.0.1::%d::SOCKET" % self.served.port
        self.driver = Agilent8257D(resource, visa_library="@py", read_termination="\n",
                                   write_termination="\n", timeout=TIMEOUT_MS)
        self.addCleanup(self.driver.adapter.connection.close)
        self.other = pyvisa.ResourceManager("@py").open_resource(
            resource, read_termination="\n", write_termination="\n", timeout=TIMEOUT_MS)
        self.addCleanup(self.other.close)
        # The order asserted is the order the messages reach the instrument. VISA's
        # default for a socket session is to send each message at once; pyvisa-py
        # leaves the socket's own default (Nagle's rule), under which a short write
        # may wait in the client for an acknowledgement while the other session's
        # later message is already on its way. Give both sessions VISA's default
        # (pyvisa-py has the attribute's setter but does not reach it, so on the socket).
        for session in (self.driver.adapter.connection, self.other):
            interface = session.visalib.sessions[session.session].interface
            interface.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def test_each_session_sees_the_others_settings_in_arrival_order(self):
        self.driver.frequency = 17e9  # a band where RF On drives the line
        self.driver.disable()
        self.assertEqual(self.other.query(":OUTP?"), "0")
        self.driver.enable()
        self.assertEqual(self.other.query(":OUTP?"), "1")
        self.assertEqual(float(self.other.query(":FREQ?")), 17e9)

        # The driver's sweep range is taken before the other session starts the sweep.
        self.driver.start_frequency = 5e9
        self.driver.stop_frequency = 9e9
        self.driver.step_points = 5
        self.driver.dwell_time = 0.01
        self.other.write(":FREQ:MODE SWE;:INIT")
        self.assertEqual(float(self.other.query(":FREQ:STAR?")), 5e9)
        done, last = self.other.query("*OPC?;:FREQ?").split(";")
        self.assertEqual((done, float(last)), ("1", 9e9))
        self.assertEqual(self.other.query(":SYST:ERR?"), '0,"No error"')


if __name__ == "__main__":
    unittest.main()
