# SPDX-License-Identifier: MIT
"""klyxfs ends on SIGTERM and SIGINT through its quit-without-saving command (the
instrument closed, exit code 0, settings.cfg as it was), also while a script is
connected and while the start-up pop-up waits for the operator."""
import os
import re
import signal
import socket
import subprocess
import tempfile
import unittest

GUI = os.environ["KLYX_GUI"]
EXIT_TIMEOUT_S = 30
REPLY_TIMEOUT_S = 30
SETTINGS = "KLYX_FS_ConfigData V1.1.0\nFREQUENCY 12.5\nAMPLITUDE 700\nSYNC_DIVISOR 9\n"


class QuitOnSignal(unittest.TestCase):
    def start(self, folder):
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        proc = subprocess.Popen([GUI, "--simulate", "--listen", "127.0.0.1:0"], cwd=folder, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        self.addCleanup(proc.stderr.close)
        self.addCleanup(proc.stdout.close)
        found = re.search(r"listening on \S+:(\d+)$", proc.stdout.readline().strip())
        self.assertTrue(found)
        return proc, int(found.group(1))

    def test_a_signal_quits_without_saving_while_a_script_is_connected(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name), tempfile.TemporaryDirectory() as folder:
                path = os.path.join(folder, "settings.cfg")
                with open(path, "w") as f:
                    f.write(SETTINGS)
                proc, port = self.start(folder)
                script = socket.create_connection(("127.0.0.1", port), timeout=REPLY_TIMEOUT_S)
                self.addCleanup(script.close)
                script.sendall(b"FREQ 17 GHZ;*OPC?\n")
                self.assertEqual(script.makefile("r").readline(), "1\n")
                proc.send_signal(sig)
                self.assertEqual(proc.wait(EXIT_TIMEOUT_S), 0)
                with open(path) as f:
                    self.assertEqual(f.read(), SETTINGS)

    def test_sigterm_closes_the_pop_up_waiting_at_start_and_quits(self):
        with tempfile.TemporaryDirectory() as folder:
            proc, _ = self.start(folder)  # no settings.cfg: the start-up says so and waits
            proc.send_signal(signal.SIGTERM)
            self.assertEqual(proc.wait(EXIT_TIMEOUT_S), 0)
            self.assertEqual(os.listdir(folder), [])


if __name__ == "__main__":
    unittest.main()
