# SPDX-License-Identifier: MIT
"""The web panel of `klyxfs-cli --simulate serve --http` in headless Chromium
(Selenium): what it shows, how fast a change by another client reaches it, who may
change the instrument from it, and what another site cannot do through a visitor's
browser. The instrument's decoded wire is read back with DIAG:SIM:STAT?; the
simulated instrument's serial number carries markup, which must show as text."""
import http.client
import http.server
import json
import os
import re
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.error
import urllib.request
import xml.etree.ElementTree as ET

import pyvisa
from selenium import webdriver
from selenium.common.exceptions import (NoSuchElementException, StaleElementReferenceException,
                                        WebDriverException)
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

CLI = os.environ["KLYX_CLI"]
SCREENSHOTS = os.environ.get("KLYX_SCREENSHOTS", tempfile.gettempdir())
SERIAL = '<b>KX</b>"7&lt'  # markup, a quote and an entity's start (SCPI replies keep no ';')
PASSWORD = "bench-password-1"
START_TIMEOUT_S = 30
EXIT_TIMEOUT_S = 30
WAIT_S = 10
REPLY_TIMEOUT_S = 10
PUSH_LIMIT_MS = 100
LXI = "{http://www.lxistandard.org/InstrumentIdentification/1.0}"
GHZ = 1e9


class Served:
    """klyxfs-cli --simulate serve with the web panel, both on free loopback ports."""

    def __init__(self, *extra):
        self.folder = tempfile.TemporaryDirectory()
        self.password_file = os.path.join(self.folder.name, "web-password")
        done = subprocess.run([CLI, "passwd", "--file", self.password_file],
                              input=PASSWORD + "\n", text=True, capture_output=True, check=False)
        assert done.returncode == 0, done.stderr
        env = dict(os.environ, KLYXFS_SIM_SERIAL=SERIAL)
        self.proc = subprocess.Popen(
            [CLI, "--simulate", "serve", "--listen", "127.0.0.1:0", "--http", "127.0.0.1:0",
             "--web-password", self.password_file, *extra],
            cwd=self.folder.name, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
            env=env)
        self.port = self.web = None
        for _ in range(3):
            line = self.proc.stdout.readline().strip()
            found = re.search(r"listening on 127\.0\.0\.1:(\d+)$", line)
            if found:
                self.port = int(found.group(1))
            found = re.search(r"web panel on (https?://127\.0\.0\.1:\d+)/$", line)
            if found:
                self.web = found.group(1)
                break
        if not self.port or not self.web:
            self.proc.kill()
            raise AssertionError("serve did not start: %r" % self.proc.stderr.read())
        self.resource = "TCPIP::127.0.0.1::%d::SOCKET" % self.port

    def stop(self):
        self.proc.terminate()
        code = self.proc.wait(EXIT_TIMEOUT_S)
        err = self.proc.stderr.read()
        self.proc.stdout.close()
        self.proc.stderr.close()
        self.folder.cleanup()
        return code, err


class Scpi:
    """A raw SCPI socket client."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=REPLY_TIMEOUT_S)
        self.file = self.sock.makefile("r", encoding="latin-1", newline="\n")

    def query(self, line):
        self.sock.sendall((line + "\n").encode("latin-1"))
        return self.file.readline().rstrip("\n")

    def wire(self):
        """What the simulated instrument decoded from its chips."""
        return json.loads(self.query("DIAG:SIM:STAT?"))

    def close(self):
        self.file.close()
        self.sock.close()


def browser(*extra):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1280,900",
                "--disable-dev-shm-usage", *extra):
        options.add_argument(arg)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


class AttackerSite:
    """Another origin (another port of the same host): a page that posts a form to the
    instrument and opens a WebSocket to it, as a hostile site would."""

    def __init__(self, web, password):
        ws = web.replace("http://", "ws://")
        page = ("<!DOCTYPE html><title>start</title><body>"
                "<form id='f' method='POST' action='%s/logout'>"
                "<input name='token' value='guessed'></form>"
                "<form id='g' method='POST' action='%s/login'>"
                "<input name='password' value='%s'><input name='token' value='guessed'></form>"
                "<script>"
                "const ws = new WebSocket('%s/ws?token=guessed');"
                "ws.onopen = () => { ws.send(':FREQ:CW 6 GHZ'); document.title = 'ws-open'; };"
                "ws.onerror = () => { document.title = 'ws-refused'; };"
                "</script></body>") % (web, web, password, ws)
        body = page.encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802 (the library's name)
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class WebPanel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(SCREENSHOTS, exist_ok=True)
        cls.served = Served()
        cls.scpi = Scpi(cls.served.port)
        cls.driver = browser()

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.scpi.close()
        code, err = cls.served.stop()
        assert code == 0, (code, err)

    def setUp(self):
        self.driver.delete_all_cookies()
        self.scpi.query("*RST;*OPC?")
        self.addCleanup(lambda: self.scpi.query("*CLS;*OPC?"))

    def open_page(self):
        self.driver.get(self.served.web + "/")
        self.wait_for(lambda d: d.find_element(By.ID, "live").text == "live")
        self.wait_for(lambda d: d.find_element(By.ID, "st-frequency").text != "–")

    def wait_for(self, condition, timeout=WAIT_S):
        # The page reloads after a login: an element found before may have gone.
        # Chromium reports an element of the document being replaced either as
        # stale or, in the middle of the swap, as a node outside the document.
        def across_reload(driver):
            try:
                return condition(driver)
            except WebDriverException as error:
                if "does not belong to the document" in str(error):
                    return False
                raise
        return WebDriverWait(self.driver, timeout, poll_frequency=0.01,
                             ignored_exceptions=[StaleElementReferenceException,
                                                 NoSuchElementException]).until(across_reload)

    def text(self, element_id):
        return self.driver.find_element(By.ID, element_id).text

    def shoot(self, name):
        self.driver.save_screenshot(os.path.join(SCREENSHOTS, name + ".png"))

    def log_in(self):
        self.open_page()
        self.driver.find_element(By.ID, "password").send_keys(PASSWORD)
        self.driver.find_element(By.ID, "login-button").click()
        self.wait_for(lambda d: d.find_element(By.ID, "logout").is_displayed())
        self.wait_for(lambda d: d.find_element(By.ID, "in-frequency").is_enabled())

    def set_control(self, field, value):
        box = self.driver.find_element(By.ID, "in-" + field)
        box.clear()
        box.send_keys(value)
        box.submit()

    def wire_ghz(self):
        return self.scpi.wire()["output_ghz"]

    def test_page_shows_identity_state_and_markup_as_text(self):
        maker, model, serial, version = self.scpi.query("*IDN?").split(",")
        self.assertEqual(serial, SERIAL)
        self.scpi.query("FREQ 12.5 GHz;:OUTP ON;:SYNC:DIV 10;*OPC?")
        self.open_page()
        self.wait_for(lambda d: d.find_element(By.ID, "st-frequency").text == "12.500000000 GHz")
        self.assertEqual(self.text("id-maker"), maker)
        self.assertEqual(self.text("id-model"), model)
        self.assertEqual(self.text("id-version"), version)
        # The markup of the serial number is shown as its characters, nowhere as markup.
        self.assertEqual(self.text("id-serial"), SERIAL)
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, "header b, title b"), [])
        self.assertIn(SERIAL, self.driver.title)
        self.assertIn(self.served.resource, self.text("id-resources"))
        self.assertEqual(self.text("st-rf"), "on")
        self.assertEqual(self.text("st-divisor"), self.scpi.query("SYNC:DIV?"))
        self.assertEqual(self.text("st-sweep"), "not running")
        self.assertIn("1 remote client", self.text("st-clients"))
        self.wait_for(lambda d: d.find_element(By.ID, "st-lock").text == "locked")
        self.assertTrue(self.text("st-power").endswith("dBm"))
        self.assertIn("read-only: log in", self.text("mode"))
        self.shoot("read-only")

    def test_change_by_a_scpi_client_shows_within_100_ms(self):
        self.open_page()
        worst = 0.0
        for ghz in (9.5, 21.25, 14.0):
            self.assertEqual(self.scpi.query("FREQ %g GHz;*OPC?" % ghz), "1")
            shown = "%.9f GHz" % ghz
            self.wait_for(lambda d, s=shown: d.find_element(By.ID, "st-frequency").text == s)
            freq = self.driver.find_element(By.ID, "st-frequency")
            self.assertEqual(float(freq.get_attribute("data-hz")), ghz * GHZ)
            # From the host seeing the job that put it on the instrument finish, to
            # the page showing it (one machine, one clock).
            latency = float(freq.get_attribute("data-shown-at")) - float(
                freq.get_attribute("data-finished-at"))
            self.assertGreaterEqual(latency, -1.0)
            worst = max(worst, latency)
        print("slowest push: %.1f ms" % worst, file=sys.stderr)
        self.assertLess(worst, PUSH_LIMIT_MS)

    def test_without_login_the_controls_are_refused(self):
        before = self.wire_ghz()
        self.open_page()
        # The controls are disabled, and say why.
        self.assertFalse(self.driver.find_element(By.ID, "in-frequency").is_enabled())
        self.assertIn("read-only: log in", self.text("mode"))
        # A line sent over the page's own kind of WebSocket anyway is refused.
        reply = self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const token = document.querySelector('meta[name="request-token"]').content;
            const ws = new WebSocket('ws://' + location.host + '/ws?token=' + token);
            ws.onopen = () => ws.send(':FREQ:CW 5 GHZ');
            ws.onmessage = (e) => { const m = JSON.parse(e.data);
                                    if (m.type !== 'state') { ws.close(); done(m); } };
            """)
        self.assertEqual(reply["type"], "refused")
        self.assertEqual(self.scpi.query("*OPC?"), "1")
        self.assertEqual(self.wire_ghz(), before)
        # A wrong password is refused and said so.
        self.driver.find_element(By.ID, "password").send_keys("not the password")
        self.driver.find_element(By.ID, "login-button").click()
        self.wait_for(lambda d: d.find_element(By.ID, "login-error").text == "wrong password")
        self.assertFalse(self.driver.find_element(By.ID, "in-frequency").is_enabled())

    def test_logged_in_page_sets_17_ghz_on_the_wire_and_shows_errors_beside_the_control(self):
        self.log_in()
        self.set_control("frequency", "17")
        self.wait_for(lambda d: d.find_element(By.ID, "st-frequency").text == "17.000000000 GHz")
        self.assertEqual(self.scpi.query("*OPC?"), "1")
        self.assertAlmostEqual(self.wire_ghz(), 17.0, delta=1e-4)
        self.assertEqual(self.text("err-frequency"), "")
        self.shoot("web-panel")

        self.set_control("frequency", "99")
        self.wait_for(lambda d: d.find_element(By.ID, "err-frequency").text != "")
        self.assertIn("-222", self.text("err-frequency"))  # data out of range
        self.assertEqual(self.text("err-divisor"), "")
        self.assertAlmostEqual(self.wire_ghz(), 17.0, delta=1e-4)

        self.driver.find_element(By.ID, "rf-off").click()
        self.wait_for(lambda d: d.find_element(By.ID, "st-rf").text == "off")
        self.assertEqual(self.scpi.query("OUTP?"), "0")

    def test_sweep_from_the_page_draws_its_progress(self):
        self.log_in()
        for field, value in (("start", "5"), ("stop", "6"), ("points", "20"), ("dwell", "0.05")):
            box = self.driver.find_element(By.ID, "in-" + field)
            box.clear()
            box.send_keys(value)
        self.driver.find_element(By.ID, "sweep-run").click()
        self.wait_for(lambda d: d.find_element(By.ID, "sweep-bar").is_displayed())
        self.assertTrue(self.text("st-sweep").startswith("running: 5 to 6 GHz"))
        marks = set()
        self.wait_for(lambda d: marks.add(
            d.find_element(By.ID, "sweep-mark").value_of_css_property("left")) or len(marks) >= 3)
        self.shoot("sweep")
        self.driver.find_element(By.ID, "sweep-abort").click()
        self.wait_for(lambda d: not d.find_element(By.ID, "sweep-bar").is_displayed())
        self.assertEqual(self.text("err-sweep"), "")

    def test_another_origin_changes_nothing(self):
        self.log_in()
        self.set_control("frequency", "11")
        self.wait_for(lambda d: d.find_element(By.ID, "st-frequency").text == "11.000000000 GHz")
        attacker = AttackerSite(self.served.web, PASSWORD)
        self.addCleanup(attacker.close)
        self.driver.get(attacker.url)
        self.wait_for(lambda d: d.title in ("ws-refused", "ws-open"))
        self.assertEqual(self.driver.title, "ws-refused")
        # Its forms: logging the visitor out, logging in with a known password.
        for form in ("f", "g"):
            self.driver.get(attacker.url)
            self.driver.find_element(By.ID, form).submit()
            self.wait_for(lambda d: "refused" in d.page_source)
        self.assertEqual(self.scpi.query("*OPC?"), "1")
        self.assertAlmostEqual(self.wire_ghz(), 11.0, delta=1e-4)
        # The visitor is still logged in on the instrument's own page.
        self.open_page()
        self.wait_for(lambda d: d.find_element(By.ID, "in-frequency").is_enabled())

    def test_identification_document_matches_idn_and_the_resources_served(self):
        with urllib.request.urlopen(self.served.web + "/lxi/identification") as r:
            self.assertTrue(r.headers["Content-Type"].startswith("text/xml"))
            root = ET.fromstring(r.read())
        self.assertEqual(root.tag, LXI + "LXIDevice")
        maker, model, serial, version = self.scpi.query("*IDN?").split(",")
        for tag, want in (("Manufacturer", maker), ("Model", model), ("SerialNumber", serial),
                          ("FirmwareRevision", version)):
            self.assertEqual(root.findtext(LXI + tag), want, tag)
        for tag in ("ManufacturerDescription", "HomepageURL", "DriverURL", "UserDescription",
                    "Domain", "LXIVersion"):
            self.assertTrue(root.findtext(LXI + tag), tag)
        self.assertEqual(root.findtext(LXI + "IdentificationURL"),
                         self.served.web + "/lxi/identification")
        interfaces = root.findall(LXI + "Interface")
        self.assertEqual([i.get("InterfaceType") for i in interfaces], ["LXI"])
        resources = [e.text for e in interfaces[0].findall(LXI + "InstrumentAddressString")]
        self.assertEqual(resources, [self.served.resource])
        self.assertEqual(interfaces[0].findtext(LXI + "IPAddress"), "127.0.0.1")
        for tag in ("Hostname", "SubnetMask", "MACAddress"):
            self.assertIsNotNone(interfaces[0].find(LXI + tag), tag)
        # Each resource named reaches this instrument.
        rm = pyvisa.ResourceManager("@py")
        try:
            for resource in resources:
                inst = rm.open_resource(resource, read_termination="\n", write_termination="\n",
                                        timeout=REPLY_TIMEOUT_S * 1000)
                self.assertEqual(inst.query("*IDN?"), ",".join((maker, model, serial, version)))
                inst.close()
        finally:
            rm.close()
        with self.assertRaises(urllib.error.HTTPError) as trailing:
            urllib.request.urlopen(self.served.web + "/lxi/identification/")
        self.assertEqual(trailing.exception.code, 404)


class WebPanelOverTls(unittest.TestCase):
    """--tls-cert and --tls-key: the same page over HTTPS and its WebSocket over TLS."""

    def test_https_serves_the_page_with_secure_cookies_and_a_live_websocket(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        cert = os.path.join(folder.name, "cert.pem")
        key = os.path.join(folder.name, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", key, "-out", cert], check=True, capture_output=True)
        served = Served("--tls-cert", cert, "--tls-key", key)
        self.addCleanup(served.stop)
        self.assertTrue(served.web.startswith("https://"))
        trusted = ssl.create_default_context(cafile=cert)
        with urllib.request.urlopen(served.web + "/", context=trusted) as r:
            cookie = r.headers["Set-Cookie"]
        self.assertIn("Secure", cookie)
        self.assertIn("HttpOnly", cookie)
        with urllib.request.urlopen(served.web + "/lxi/identification", context=trusted) as r:
            root = ET.fromstring(r.read())
        self.assertEqual(root.findtext(LXI + "IdentificationURL"),
                         served.web + "/lxi/identification")
        # Plain HTTP on the same port gets no page.
        with self.assertRaises((urllib.error.URLError, ConnectionError, http.client.HTTPException)):
            urllib.request.urlopen(served.web.replace("https://", "http://") + "/", timeout=5)

        driver = browser("--ignore-certificate-errors")
        self.addCleanup(driver.quit)
        driver.get(served.web + "/")
        WebDriverWait(driver, WAIT_S, poll_frequency=0.01).until(
            lambda d: d.find_element(By.ID, "live").text == "live")
        self.assertTrue(driver.find_element(By.ID, "st-frequency").text.endswith("GHz"))


if __name__ == "__main__":
    unittest.main()
