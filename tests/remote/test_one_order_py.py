# SPDX-License-Identifier: MIT
"""Two socket clients and a VXI-11 client (pyvisa-py) on one instrument served on the
emulated FT232R at 1 ms per USB transfer, sending random settings and state queries at
once. The server writes the order in which the messages took effect (--message-log);
every answer must be what a sequential model of the messages, in that order, gives.
Runs inside in_netns.sh (loopback and an rpcbind of its own, for VXI-11)."""
import os
import random
import re
import signal
import socket
import subprocess
import tempfile
import threading
import unittest

import pyvisa

CLI = os.environ["KLYX_CLI"]
PRELOAD = os.environ["USBEMU_PRELOAD"]
TIMEOUT_S = 60
FREQUENCIES = ["5", "9", "14", "17", "21", "26", "30"]
DIVISORS = ["1", "7", "10", "64", "100", "127"]
QUERIES = ["FREQ?", "OUTP?", "SYNC:DIV?"]
MESSAGES_PER_CLIENT = 40
SYNC_DIVISOR_MAX = 256
RF_ENABLE_BIT = 1 << 2  # S3V3_5_EN on expander 1


def band_facts(ghz):
    """(RF line raised in the band, sync granularity) from the frequency plan."""
    out = subprocess.run([CLI, "plan", ghz], capture_output=True, text=True, check=True).stdout
    fields = dict(line.split(" ", 1) for line in out.splitlines())
    return (int(fields["iox1"]) & RF_ENABLE_BIT) != 0, int(fields["syncGranularity"])


def rounded(divisor, granularity):
    if divisor % granularity == 0:
        return divisor
    up = divisor + granularity - (divisor + granularity) % granularity
    if up > SYNC_DIVISOR_MAX:
        return SYNC_DIVISOR_MAX - SYNC_DIVISOR_MAX % granularity
    return up


class SequentialModel:
    """The instrument as the messages before a query, in arrival order, leave it."""

    def __init__(self, bands):
        self.bands = bands
        self.ghz, self.output, self.divisor = None, True, None

    def run(self, message):
        answers = []
        for unit in re.split(";:?", message):
            in_band, granularity = self.bands.get(self.ghz, (True, 1))
            if unit == "FREQ?":
                answers.append(str(int(self.ghz) * 10**9))
            elif unit == "OUTP?":
                answers.append("1" if self.output and in_band else "0")
            elif unit == "SYNC:DIV?":
                answers.append(str(rounded(int(self.divisor), granularity)))
            elif unit.startswith("FREQ "):
                self.ghz = unit.split()[1]
            elif unit == "OUTP ON" and in_band:
                self.output = True
            elif unit == "OUTP OFF":
                self.output = False
            elif unit.startswith("SYNC:DIV "):
                self.divisor = unit.split()[1]
        return ";".join(answers)


def random_messages(seed):
    pick = random.Random(seed)
    messages = []
    for _ in range(MESSAGES_PER_CLIENT):
        units = []
        for _ in range(pick.randint(1, 3)):
            kind = pick.randint(0, 4)
            if kind == 0:
                units.append("FREQ %s GHZ" % pick.choice(FREQUENCIES))
            elif kind == 1:
                units.append(pick.choice(["OUTP ON", "OUTP OFF"]))
            elif kind == 2:
                units.append("SYNC:DIV " + pick.choice(DIVISORS))
            else:
                units.append(pick.choice(QUERIES))
        messages.append(";:".join(units))
    return messages


def is_query(message):
    return "?" in message


class OneOrderOnEmulatedUsb(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        plugged = os.path.join(self.folder.name, "plugged")
        open(plugged, "w").close()
        self.log = os.path.join(self.folder.name, "messages.log")
        env = dict(os.environ, LD_PRELOAD=PRELOAD, KLYXFS_USBEMU_PLUGGED=plugged,
                   KLYXFS_USBEMU_LATENCY_US="1000")
        self.proc = subprocess.Popen(
            [CLI, "serve", "--listen", "127.0.0.1:0", "--vxi11", "--mdns=no",
             "--message-log", self.log], cwd=self.folder.name, env=env,
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(self.stop)
        found = re.search(r"listening on (\S+):(\d+)$", self.proc.stdout.readline().strip())
        self.assertIsNotNone(found, "serve did not start")
        self.port = int(found.group(2))
        self.proc.stdout.readline()  # the VXI-11 core channel

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(TIMEOUT_S)
        self.proc.stdout.close()

    def socket_client(self, name, messages, answers):
        with socket.create_connection(("127.0.0.1", self.port), timeout=TIMEOUT_S) as s:
            lines = s.makefile("r", newline="\n")
            pause = random.Random(name)
            for message in ["*ESE %d" % name] + messages:
                s.sendall(message.encode() + b"\n")
                if is_query(message):
                    answers.append(lines.readline().strip())
                threading.Event().wait(pause.uniform(0, 0.025))

    def vxi11_client(self, name, messages, answers):
        session = pyvisa.ResourceManager("@py").open_resource(
            "TCPIP::127.0.0.1::INSTR", read_termination="\n", write_termination="\n",
            timeout=TIMEOUT_S * 1000)
        pause = random.Random(name)
        try:
            for message in ["*ESE %d" % name] + messages:
                session.write(message)
                if is_query(message):
                    answers.append(session.read().strip())
                threading.Event().wait(pause.uniform(0, 0.025))
        finally:
            session.close()

    def test_every_answer_is_the_state_of_the_messages_before_it_in_arrival_order(self):
        bands = {f: band_facts(f) for f in FREQUENCIES}
        self.assertEqual([f for f in FREQUENCIES if not bands[f][0]], ["21"])
        with socket.create_connection(("127.0.0.1", self.port), timeout=TIMEOUT_S) as s:
            s.sendall(b"FREQ 24 GHZ;:OUTP ON;:SYNC:DIV 127;*OPC?\n")
            self.assertEqual(s.makefile("r").readline().strip(), "1")
        bands["24"] = band_facts("24")

        clients = {1: self.socket_client, 2: self.socket_client, 3: self.vxi11_client}
        sent = {name: random_messages(name) for name in clients}
        answers = {name: [] for name in clients}
        threads = [threading.Thread(target=run, args=(name, sent[name], answers[name]))
                   for name, run in clients.items()]
        for t in threads:
            t.start()
        for t in threads:
            t.join(TIMEOUT_S * 4)
        self.stop()

        # The log: each line as it took effect, with its connection. A client is known
        # by the *ESE it sent first.
        model = SequentialModel(bands)
        client_of, expected = {}, {name: [] for name in clients}
        with open(self.log) as log:
            arrived = [line.rstrip("\n").split("\t", 1) for line in log]
        for connection, message in arrived:
            if message.startswith("*ESE "):
                client_of[connection] = int(message.split()[1])
                continue
            answer = model.run(message)
            if connection in client_of and is_query(message):
                expected[client_of[connection]].append(answer)
        self.assertEqual(sorted(client_of.values()), [1, 2, 3])
        self.assertEqual(sum(len(m) for m in sent.values()),
                         sum(1 for c, _ in arrived if c in client_of) - 3)
        for name in clients:
            self.assertEqual(answers[name], expected[name], "client %d" % name)


if __name__ == "__main__":
    unittest.main()
