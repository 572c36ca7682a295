# SPDX-License-Identifier: MIT
"""The instrument found by name: `klyxfs-cli serve`, the operator program and the
Announcer with a web port (dns_sd_announce) seen by tools nobody here wrote,
avahi-browse and `lxi discover -m`. Runs inside `in_netns.sh --mdns`: a network
namespace with two veth links (MDNS_LINK, MDNS_OTHER_LINK), its own system bus and its own
avahi-daemon.
CTest runs each class as a test of its own, side by side (tests/remote/CMakeLists.txt
names them): a new class is named there too."""
import os
import re
import shlex
import signal
import socket
import subprocess
import tempfile
import unittest

from test_netns_py import Served, eventually
from test_vxi11_py import GUI, operator_program

CLI = os.environ["KLYX_CLI"]
ANNOUNCE = os.environ["KLYX_ANNOUNCE"]
ADDRESS = os.environ["MDNS_ADDRESS"]
SERIAL = "KX000001"  # the simulated instrument's
NAME = "KLYX_FS " + SERIAL
IDENTITY = {"txtvers": "1", "Manufacturer": "ZELOVANT", "Model": "KLYX_FS",
            "SerialNumber": SERIAL, "FirmwareVersion": "1.1.0"}
PORTMAPPER = 111
# The responder probes a name for about a second before it announces it.
SEEN_TIMEOUT_S = 15
EXIT_TIMEOUT_S = 30
TOOL_TIMEOUT_S = 20
REPLY_TIMEOUT_S = 10


def unescape(label):
    """avahi-browse -p writes a name's special bytes as \\DDD (decimal)."""
    return re.sub(r"\\(\d{3})", lambda m: chr(int(m.group(1))), label)


def resolved(service_type):
    """avahi-browse's resolved services of a type, one per name and link: (name, link,
    address, port, txt)."""
    out = subprocess.run(["avahi-browse", "-rpt", service_type], capture_output=True,
                         text=True, timeout=TOOL_TIMEOUT_S).stdout
    for line in out.splitlines():
        fields = line.split(";")
        if fields[0] == "=" and len(fields) >= 10:
            txt = dict(item.split("=", 1) for item in shlex.split(fields[9]))
            yield unescape(fields[3]), fields[1], fields[7], int(fields[8]), txt


def browse(service_type):
    """The services of a type: {name: (port, txt)}."""
    return {name: (port, txt) for name, _, _, port, txt in resolved(service_type)}


def links_of(service_type, name):
    """{link: address} where the service of that name is announced."""
    return {link: address for n, link, address, _, _ in resolved(service_type) if n == name}


def announced(service_type, name, port, txt):
    return browse(service_type).get(name) == (port, txt)


def gone(name):
    return all(name not in browse(t) for t in ("_scpi-raw._tcp", "_vxi-11._tcp"))


def lxi_discover(*how):
    return subprocess.run(["lxi", "discover", *how], capture_output=True, text=True,
                          timeout=TOOL_TIMEOUT_S).stdout


def responder_runs():
    return subprocess.run(["avahi-browse", "-pt", "_klyx-none._tcp"], capture_output=True,
                          timeout=TOOL_TIMEOUT_S).returncode == 0


def stop_responder():
    with open("/run/avahi-daemon/pid") as f:
        os.kill(int(f.read()), signal.SIGTERM)
    assert eventually(lambda: not responder_runs(), SEEN_TIMEOUT_S)


def start_responder():
    """in_netns.sh stops it through its pid file at the end."""
    subprocess.Popen(shlex.split(os.environ["MDNS_RESPONDER"]), stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL)
    assert eventually(responder_runs, SEEN_TIMEOUT_S)


class Serving(unittest.TestCase):
    def serve(self, *args, env=None):
        served = Served("--listen", "0.0.0.0:0", *args, env=env)
        self.addCleanup(served.close)
        return served


class ServeIsAnnouncedEverywhere(Serving):
    def test_socket_and_vxi11_are_announced_with_the_identity_and_withdrawn_at_exit(self):
        served = self.serve("--vxi11")
        self.assertTrue(eventually(lambda: announced("_scpi-raw._tcp", NAME, served.port, IDENTITY),
                                   SEEN_TIMEOUT_S), browse("_scpi-raw._tcp"))
        self.assertTrue(announced("_vxi-11._tcp", NAME, PORTMAPPER, IDENTITY),
                        browse("_vxi-11._tcp"))
        # Listening on every address: announced on every link, each with its own address.
        everywhere = {os.environ["MDNS_LINK"]: ADDRESS,
                      os.environ["MDNS_OTHER_LINK"]: os.environ["MDNS_OTHER_ADDRESS"]}
        for service_type in ("_scpi-raw._tcp", "_vxi-11._tcp"):
            self.assertTrue(eventually(lambda: links_of(service_type, NAME) == everywhere,
                                       SEEN_TIMEOUT_S), links_of(service_type, NAME))
        # No web server: nothing on the web's types.
        for service_type in ("_http._tcp", "_lxi._tcp"):
            self.assertNotIn(NAME, browse(service_type))
        discovered = lxi_discover("-m")
        self.assertIn('Found "%s" on address %s' % (NAME, ADDRESS), discovered)
        # The VXI-11 broadcast search finds it as before.
        self.assertIn('Found "ZELOVANT,KLYX_FS,%s,1.1.0" on address %s' % (SERIAL, ADDRESS),
                      lxi_discover())
        self.assertTrue(served.logged(r'announced on the network as "%s"' % NAME))

        served.stop()
        self.assertEqual(served.proc.returncode, 0)
        self.assertTrue(eventually(lambda: gone(NAME), SEEN_TIMEOUT_S))
        self.assertNotIn(NAME, lxi_discover("-m"))


class ServeIsFoundByName(Serving):
    def test_mdns_no_announces_nothing_and_a_taken_name_is_renamed(self):
        # The simulated instrument has one serial number: three servers of it.
        quiet = self.serve("--mdns=no")
        first = self.serve()
        self.assertTrue(eventually(lambda: announced("_scpi-raw._tcp", NAME, first.port, IDENTITY),
                                   SEEN_TIMEOUT_S), browse("_scpi-raw._tcp"))
        second = self.serve()
        renamed = NAME + " #2"
        self.assertTrue(eventually(lambda: announced("_scpi-raw._tcp", renamed, second.port,
                                                     IDENTITY), SEEN_TIMEOUT_S),
                        browse("_scpi-raw._tcp"))
        self.assertTrue(second.logged(r'the name "%s" is taken on the network; renamed "%s"' %
                                      (NAME, renamed)))
        names = [n for n in browse("_scpi-raw._tcp") if n.startswith(NAME)]
        self.assertEqual(sorted(names), [NAME, renamed])
        self.assertNotIn("announced", quiet.log())
        # The renamed one goes alone.
        second.stop()
        self.assertTrue(eventually(lambda: renamed not in browse("_scpi-raw._tcp"),
                                   SEEN_TIMEOUT_S))
        self.assertIn(NAME, browse("_scpi-raw._tcp"))

    def test_a_single_address_is_announced_on_its_link_and_loopback_not_at_all(self):
        on_loopback = Served("--listen", "127.0.0.1:0")
        self.addCleanup(on_loopback.close)
        served = Served("--listen", ADDRESS + ":0")
        self.addCleanup(served.close)
        self.assertTrue(eventually(lambda: announced("_scpi-raw._tcp", NAME, served.port, IDENTITY),
                                   SEEN_TIMEOUT_S), browse("_scpi-raw._tcp"))
        self.assertEqual(links_of("_scpi-raw._tcp", NAME), {os.environ["MDNS_LINK"]: ADDRESS})
        self.assertEqual([n for n in browse("_scpi-raw._tcp") if n.startswith(NAME)], [NAME])
        self.assertNotIn("announced", on_loopback.log())

    def test_without_a_responder_one_line_says_so_and_serving_goes_on(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        # A system bus that avahi-daemon is not on.
        bare_bus = "unix:path=" + os.path.join(folder.name, "bus")
        bus = subprocess.Popen(["dbus-daemon", "--config-file=/run/klyx-mdns/system-bus.conf",
                                "--nofork", "--nopidfile", "--address=" + bare_bus],
                               stderr=subprocess.DEVNULL)
        self.addCleanup(bus.wait, EXIT_TIMEOUT_S)
        self.addCleanup(bus.terminate)
        self.assertTrue(eventually(lambda: os.path.exists(os.path.join(folder.name, "bus")),
                                   REPLY_TIMEOUT_S))
        for case, address in (("no system bus", "unix:path=" + os.path.join(folder.name, "none")),
                              ("no avahi-daemon", bare_bus)):
            with self.subTest(case):
                served = self.serve(env=dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=address))
                with socket.create_connection((ADDRESS, served.port), REPLY_TIMEOUT_S) as s:
                    s.sendall(b"*IDN?\n")
                    self.assertRegex(s.makefile("r").readline(), r"ZELOVANT,KLYX_FS,")
                self.assertTrue(served.logged(r"not announced by name"))
                said = [l for l in served.log().splitlines() if "announce" in l]
                self.assertEqual(len(said), 1, served.log())
                self.assertIsNone(served.proc.poll())

    def test_announced_once_the_responder_starts_and_again_after_it_restarts(self):
        stop_responder()
        try:
            served = self.serve()
            self.assertTrue(served.logged(r"no avahi-daemon is running \(announced once one starts\)"))
        finally:
            start_responder()
        self.assertTrue(eventually(lambda: announced("_scpi-raw._tcp", NAME, served.port, IDENTITY),
                                   SEEN_TIMEOUT_S), browse("_scpi-raw._tcp"))
        stop_responder()
        start_responder()
        self.assertTrue(eventually(lambda: announced("_scpi-raw._tcp", NAME, served.port, IDENTITY),
                                   SEEN_TIMEOUT_S), browse("_scpi-raw._tcp"))
        self.assertTrue(served.logged(r"avahi-daemon stopped; announced again once it is back"))
        self.assertEqual(len(re.findall("announced on the network as", served.log())), 2)


class TheWebPortsAreFoundByName(unittest.TestCase):
    def test_http_and_lxi_carry_the_web_port_and_their_paths(self):
        serial = "KX000042"
        name = "KLYX_FS " + serial
        identity = dict(IDENTITY, SerialNumber=serial)
        announcer = subprocess.Popen([ANNOUNCE, serial, "0.0.0.0", "5025", "--http", "8080"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(announcer.wait, EXIT_TIMEOUT_S)
        self.assertRegex(announcer.stdout.readline(), r'announced on the network as "%s" '
                         r'\(_scpi-raw\._tcp port 5025, _http\._tcp port 8080, _lxi\._tcp port '
                         r'8080\)' % name)
        for service_type, port, txt in (
                ("_scpi-raw._tcp", 5025, identity),
                ("_http._tcp", 8080, dict(identity, path="/")),
                ("_lxi._tcp", 8080, dict(identity, path="/lxi/identification"))):
            with self.subTest(service_type):
                self.assertTrue(eventually(lambda: announced(service_type, name, port, txt),
                                           SEEN_TIMEOUT_S), browse(service_type))
        self.assertNotIn(name, browse("_vxi-11._tcp"))
        self.assertIn(name, lxi_discover("-m"))

        announcer.stdin.close()
        self.assertEqual(announcer.stdout.readline().strip(), "withdrawn")
        announcer.stdout.close()
        self.assertTrue(eventually(lambda: all(name not in browse(t) for t in
                                               ("_scpi-raw._tcp", "_http._tcp", "_lxi._tcp")),
                                   SEEN_TIMEOUT_S))


@unittest.skipUnless(os.path.exists(GUI), "the operator program is not built")
class OperatorProgramIsFoundByName(unittest.TestCase):
    def test_announced_once_up_and_withdrawn_when_it_quits(self):
        with tempfile.TemporaryDirectory() as folder:
            proc = operator_program(folder, "--listen", "0.0.0.0:0")
            try:
                port = int(re.search(r"listening on 0\.0\.0\.0:(\d+)",
                                     proc.stdout.readline()).group(1))
                self.assertTrue(eventually(lambda: announced("_scpi-raw._tcp", NAME, port, IDENTITY),
                                           SEEN_TIMEOUT_S), browse("_scpi-raw._tcp"))
                proc.send_signal(signal.SIGTERM)
                self.assertEqual(proc.wait(EXIT_TIMEOUT_S), 0)
                self.assertTrue(eventually(lambda: gone(NAME), SEEN_TIMEOUT_S))
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait(EXIT_TIMEOUT_S)
                proc.stdout.close()
                proc.stderr.close()


if __name__ == "__main__":
    unittest.main()
