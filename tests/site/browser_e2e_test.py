#!/usr/bin/python3
"""The site console's page in a real headless Chromium, end to end.

A real mosquitto on a free loopback port, two kestrin-sim readers playing
scenes, a bridge on each (kestrin read --mqtt --events --mqtt-control) and
kestrin site with a login; the page is opened as http://USER:PASSWORD@...
so that every fetch and the event stream carry the login. The test waits for
DOM conditions (WebDriverWait), never sleeps to synchronise, and gives the
machine time: only the arrive's delay is held to a figure, and it is measured
from the moment the event was on the broker.

Usage: browser_e2e_test.py --bin BUILD/bin [--screenshots DIR]
"""

import argparse
import json
import os
import pwd
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

try:
    from selenium import webdriver
except ImportError:
    sys.exit('browser_e2e_test: python3-selenium is missing; scripts/install-deps.sh installs it with chromium '
             'and chromium-driver.')
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

BIN = None
SCREENSHOTS = None
TAG = '0012D687'
NAME = 'Anna Berg'
READER_A, READER_B = 'KS000001', 'KS000002'
USER, PASSWORD = 'kestrin', 'gate-pass-31'  # the console's login
WAIT_S = 60  # generous: the machine may be loaded; only the arrive's delay is timed
ARRIVE_DELAY_MAX_S = 1.0

# Chromium as root on a machine without a network: no sandbox, no GPU and
# none of the background connections that the closed network refuses.
CHROMIUM_FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
                  '--disable-background-networking', '--disable-component-update', '--disable-sync',
                  '--disable-dev-shm-usage']


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def wait_for(condition, what, timeout=WAIT_S):
    """Until condition() is true; the events are on other processes, which
    the test cannot wait on directly."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if condition():
            return
        time.sleep(0.05)
    raise AssertionError(f'{what}: not within {timeout} s')


def accepting(port):
    try:
        with socket.create_connection(('127.0.0.1', port), timeout=1):
            return True
    except OSError:
        return False


class Processes:
    """Child processes, each ended with SIGTERM on its own process ID."""

    def __init__(self, folder):
        self.folder = folder
        self.procs = []
        self.logs = []

    def start(self, name, args, env=None, nice=None, stdout=None):
        log = open(os.path.join(self.folder, f'{name}.log'), 'ab')
        self.logs.append(log)
        pre = (lambda: os.setpriority(os.PRIO_PROCESS, 0, nice)) if nice is not None else None
        try:
            p = subprocess.Popen(args, stdout=stdout or log, stderr=log, env=env, preexec_fn=pre)
        except (PermissionError, subprocess.SubprocessError):
            p = subprocess.Popen(args, stdout=stdout or log, stderr=log, env=env)
        self.procs.append((name, p))
        return p

    def log(self, name):
        with open(os.path.join(self.folder, f'{name}.log'), 'rb') as f:
            return f.read().decode('utf-8', 'replace')

    def stop(self, p):
        if p.poll() is None:
            os.kill(p.pid, signal.SIGTERM)
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait(5)

    def stop_all(self):
        for _, p in reversed(self.procs):
            self.stop(p)
            if p.stdout:
                p.stdout.close()
        for log in self.logs:
            log.close()


class BrokerClock:
    """mosquitto_sub on the events topic: when each event was on the broker
    (wall clock, as the browser's Date.now())."""

    def __init__(self, procs, port):
        self.seen = []  # (wall time, topic, payload)
        self.proc = procs.start('events-sub', ['mosquitto_sub', '-h', '127.0.0.1', '-p', str(port), '-q', '1',
                                               '-v', '-t', 'site/+/events'], stdout=subprocess.PIPE)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            stamp = time.time()
            topic, _, payload = line.decode('utf-8', 'replace').strip().partition(' ')
            try:
                self.seen.append((stamp, topic, json.loads(payload)))
            except ValueError:
                pass

    def when(self, event, tag, reader):
        for stamp, _, e in self.seen:
            if e.get('event') == event and e.get('tag') == tag and e.get('reader') == reader:
                return stamp
        return None


class Site:
    """The broker, kestrin site and its files; the readers come one by one."""

    def __init__(self):
        self.tmp = tempfile.TemporaryDirectory(prefix='kestrin-site-page-')
        self.dir = self.tmp.name
        self.procs = Processes(self.dir)
        self.mqtt_port = free_port()
        self.http_port = free_port()
        self.readers = {}  # serial -> its bridge

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, text):
        with open(self.path(name), 'w', encoding='utf-8') as f:
            f.write(text)
        return self.path(name)

    def start(self):
        # As root mosquitto would switch to a user of its own, which a fresh
        # root's mosquitto then serves no client as: it stays this user.
        user = pwd.getpwuid(os.geteuid()).pw_name
        conf = self.write('mosquitto.conf', f'listener {self.mqtt_port} 127.0.0.1\nallow_anonymous true\n'
                                            f'persistence false\nuser {user}\n')
        self.procs.start('mosquitto', ['/usr/sbin/mosquitto', '-c', conf])
        wait_for(lambda: accepting(self.mqtt_port), 'mosquitto accepting connections', 30)
        self.clock = BrokerClock(self.procs, self.mqtt_port)
        password = self.write('console.password', PASSWORD + '\n')
        os.chmod(password, 0o600)
        names = self.write('tag-names', f'{TAG} {NAME}\n')
        os.makedirs(self.path('state'))
        self.console_args = [
            os.path.join(BIN, 'kestrin'), 'site', '--mqtt', f'mqtt://127.0.0.1:{self.mqtt_port}/site',
            '--http', f'127.0.0.1:{self.http_port}', '--password-file', password,
            '--tag-names', names, '--state-dir', self.path('state')]
        self.start_console()

    def start_console(self):
        """kestrin site (again, on the same port and state folder)."""
        self.console = self.procs.start('site', self.console_args)
        wait_for(lambda: self.console.poll() is not None or accepting(self.http_port), 'kestrin site listening', 30)
        if self.console.poll() is not None:
            raise AssertionError('kestrin site ended at its start:\n' + self.procs.log('site'))

    def add_reader(self, serial, scene):
        """A simulated reader playing the scene and its bridge, which takes
        requests; the scene starts at the bridge's first tag poll."""
        link = self.path(f'tty{serial}')
        sim = self.procs.start(f'sim-{serial}', [
            os.path.join(BIN, 'kestrin-sim'), '--serial', serial, '--link', link,
            '--scene', self.write(f'{serial}.scene', scene), '--log', self.path(f'sim-{serial}.trace')], nice=-15)
        wait_for(lambda: sim.poll() is not None or os.path.exists(link), f'kestrin-sim {serial} serving {link}', 30)
        env = dict(os.environ, XDG_STATE_HOME=self.path(f'bridge-{serial}'))
        self.readers[serial] = self.procs.start(f'bridge-{serial}', [
            os.path.join(BIN, 'kestrin'), 'read', '--device', link, '--speed', '19200,n,8,1', '--format', 'jsonl',
            '--mqtt', f'mqtt://127.0.0.1:{self.mqtt_port}/site', '--events', '--mqtt-events-only',
            '--mqtt-control', '--absent-after', '2'], env=env)
        return self.readers[serial]

    def stop(self):
        self.procs.stop_all()
        self.tmp.cleanup()


def chromium(width, height, language='en-US', phone=False):
    o = webdriver.ChromeOptions()
    for flag in CHROMIUM_FLAGS:
        o.add_argument(flag)
    o.add_argument('--user-data-dir=' + tempfile.mkdtemp(prefix='kestrin-chromium-'))
    o.add_argument(f'--window-size={max(width, 800)},{height}')
    if phone:  # a window is never narrower than about 500 px: a phone's screen is emulated
        o.add_experimental_option('mobileEmulation', {'deviceMetrics': {'width': width, 'height': height,
                                                                         'pixelRatio': 1, 'touch': True}})
    o.add_argument(f'--lang={language}')
    o.add_experimental_option('prefs', {'intl.accept_languages': language})  # headless reads this one
    o.binary_location = '/usr/bin/chromium'
    o.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
    return webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=o)


# Stamps, in the page, the moment each live row appears: the arrive's delay is
# then measured without the test's own polling in it.
STAMP_LIVE_ROWS = """
window.kestrinSeen = {};
const live = document.getElementById('live');
const stamp = () => { for (const li of live.querySelectorAll('li[data-event]')) {
  const k = `${li.dataset.event} ${li.dataset.tag} ${li.dataset.reader}`;
  if (!(k in window.kestrinSeen)) window.kestrinSeen[k] = Date.now(); } };
new MutationObserver(stamp).observe(live, { childList: true });
"""


class SiteConsolePageTest(unittest.TestCase):
    def setUp(self):
        self.site = Site()
        self.addCleanup(self.site.stop)
        self.site.start()
        self.browser = chromium(1280, 900)
        self.addCleanup(self.browser.quit)
        self.wait = WebDriverWait(self.browser, WAIT_S, poll_frequency=0.05)
        self.base = f'http://127.0.0.1:{self.site.http_port}'

    def until(self, css, what):
        try:
            return self.wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, css))[0]
        except TimeoutException:
            view = self.browser.execute_script('return document.getElementById("main").innerHTML.slice(0, 1500)')
            raise AssertionError(f'{what} ({css}) did not show at {self.browser.current_url};\n'
                                 f'status: {self.text("#status")}\nview: {view}\n'
                                 f'browser log: {self.browser.get_log("browser")}\n'
                                 f'site log: {self.site.procs.log("site")}') from None

    def text(self, css):
        found = self.browser.find_elements(By.CSS_SELECTOR, css)
        return found[0].text if found else ''

    def open(self, route, ready_css, what):
        self.browser.get(f'{self.base}/{route}')
        self.until('#conn[data-kind="ok"]', 'the live connection')
        return self.until(ready_css, what)

    def test_page_follows_a_tag_between_readers_changes_a_gain_and_finds_the_visit(self):
        # The login in the address: the browser keeps it for the origin, and
        # the page's requests (built on location.origin) carry it.
        self.browser.get(f'http://{USER}:{PASSWORD}@127.0.0.1:{self.site.http_port}/#/')
        self.until('#conn[data-kind="ok"]', 'the live connection with the login')
        self.browser.execute_script(STAMP_LIVE_ROWS)

        # 1. The tag arrives at the first reader: on the page within a second
        #    of the event being on the broker.
        self.site.add_reader(READER_A, f'{TAG} 1 4\n')
        row = f'#live li[data-event="arrive"][data-tag="{TAG}"][data-reader="{READER_A}"]'
        self.until(row, 'the arrive at the first reader in the live strip')
        self.until(f'#readers tr[data-reader="{READER_A}"]', 'the first reader in the readers table')
        shown_ms = self.browser.execute_script(f'return window.kestrinSeen["arrive {TAG} {READER_A}"]')
        wait_for(lambda: self.site.clock.when('arrive', TAG, READER_A), 'the arrive on the broker', 10)
        delay = shown_ms / 1000.0 - self.site.clock.when('arrive', TAG, READER_A)
        print(f'arrive on the broker to the page: {delay * 1000:.0f} ms', file=sys.stderr)
        self.assertLess(delay, ARRIVE_DELAY_MAX_S, 'the arrive reached the page too late')
        self.assertIn(NAME, self.text(row), 'the live row does not name the tag')

        # 2. The tag moves to the second reader: the tag's page says where it
        #    is now and lists the move.
        self.site.add_reader(READER_B, f'{TAG} 1 -\n')
        self.open(f'#/tag/{TAG}', 'main h2', "the tag's page")
        self.until(f'#now-at[data-reader="{READER_B}"]', 'the tag now at the second reader')
        self.until(f'#moves tr[data-to="{READER_B}"]', 'the move to the second reader')
        self.screenshot('tag')

        # 3. A gain changed on the first reader's page: the bridge's response
        #    is shown and the control keeps the new value.
        self.open(f'#/reader/{READER_A}', '#set-gain:enabled', "the first reader's gain control")
        gain = self.browser.find_element(By.ID, 'set-gain')
        level = '4' if gain.get_attribute('value') == '3' else '3'  # a change, whatever it was
        gain.send_keys(Keys.CONTROL, 'a')
        gain.send_keys(level, Keys.TAB)
        result = self.until('#result[data-status="done"]', "the bridge's response to the gain")
        self.assertIn(level, result.text, 'the response sentence does not name the new level')
        self.assertEqual(self.browser.find_element(By.ID, 'set-gain').get_attribute('value'), level)
        self.screenshot('reader')

        # A value out of the range is refused on the page; the old one stays.
        gain = self.browser.find_element(By.ID, 'set-gain')
        gain.send_keys(Keys.CONTROL, 'a')
        gain.send_keys('9', Keys.TAB)
        self.until('#result[data-kind="error"]', 'the refusal of gain 9')
        self.assertEqual(self.browser.find_element(By.ID, 'set-gain').get_attribute('value'), level)

        # 4. Once the tag has left the first reader, the history finds that
        #    past visit, and the CSV link gives it with the same filters.
        self.open('#/', '#readers', 'the readers table')
        self.until(f'#live li[data-event="leave"][data-tag="{TAG}"][data-reader="{READER_A}"]',
                   'the leave at the first reader in the live strip')
        self.screenshot('readers')
        self.open('#/history', '#history-filters', 'the history filters')
        self.browser.find_element(By.ID, 'h-tag').send_keys(TAG)
        self.browser.find_element(By.CSS_SELECTOR, f'#h-reader option[value="{READER_A}"]').click()
        self.browser.find_element(By.CSS_SELECTOR, '#history-filters button[type="submit"]').click()
        # The filtered table (the one drawn for the query), not the first one.
        shown = f'#history[data-query*="tag={TAG}"][data-query*="reader={READER_A}"]'
        self.until(f'{shown} tr[data-tag="{TAG}"][data-reader="{READER_A}"]:not([data-left=""])',
                   'the past visit at the first reader in the history')
        readers = self.browser.execute_script(
            f'return [...document.querySelectorAll(\'{shown} tr[data-reader]\')].map(r => r.dataset.reader)')
        self.assertEqual(set(readers), {READER_A}, 'the history shows visits the reader filter excludes')
        csv = self.browser.execute_async_script(
            'const done = arguments[0]; fetch(document.getElementById("csv").href)'
            '.then(r => r.text().then(t => done([r.status, t]))).catch(e => done([0, String(e)]));')
        self.assertEqual(csv[0], 200, csv[1])
        self.assertIn(TAG, csv[1])
        self.assertNotIn(READER_B, csv[1])
        self.screenshot('history')

        # 5. The console goes away and comes back: the page reconnects by
        #    itself and fetches again what it shows, so a change made while
        #    it was away (the second reader's bridge stopped) is not missed.
        self.open('#/', f'#readers tr[data-reader="{READER_B}"] .badge.on', 'the second reader online')
        self.site.procs.stop(self.site.console)
        self.until('#conn[data-kind="error"]', 'the page noticing the lost connection')
        self.site.procs.stop(self.site.readers[READER_B])
        self.site.start_console()
        self.until('#conn[data-kind="ok"]', 'the page connected again')
        self.until(f'#readers tr[data-reader="{READER_B}"] .badge.off', 'the second reader offline after the reconnect')

        # 6. The live strip keeps the latest 200 events, however many came.
        kept = self.browser.execute_async_script(
            'const done = arguments[0]; import("/live.js").then(({ liveStrip, LIMIT }) => {'
            ' const ol = document.createElement("ol"); const strip = liveStrip(ol);'
            ' for (let i = 0; i < 3 * LIMIT; i++) strip.add("arrive", { tag: `T${i}`, reader: "R" });'
            ' done([LIMIT, ol.children.length, ol.firstElementChild.dataset.tag]); });')
        self.assertEqual(kept, [200, 200, 'T599'])

        self.phone_screenshot()

    def screenshot(self, name):
        if SCREENSHOTS:
            self.browser.save_screenshot(os.path.join(SCREENSHOTS, f'site-{name}-en.png'))

    def phone_screenshot(self):
        """At 360 px, in Simplified Chinese (the language the browser asks
        for): no sideways scroll of the page itself."""
        phone = chromium(360, 760, 'zh-CN', phone=True)
        try:
            phone.get(f'http://{USER}:{PASSWORD}@127.0.0.1:{self.site.http_port}/#/')
            WebDriverWait(phone, WAIT_S).until(lambda d: d.find_elements(By.CSS_SELECTOR, '#readers'))
            self.assertEqual(phone.execute_script('return document.documentElement.lang'), 'zh-CN')
            self.assertEqual(phone.execute_script('return window.innerWidth'), 360)
            self.assertLessEqual(phone.execute_script('return document.documentElement.scrollWidth'), 360,
                                 'the page is wider than a phone')
            if SCREENSHOTS:
                phone.save_screenshot(os.path.join(SCREENSHOTS, 'site-readers-zh-CN-360.png'))
        finally:
            phone.quit()


if __name__ == '__main__':
    parser = argparse.ArgumentParser()
    parser.add_argument('--bin', required=True)
    parser.add_argument('--screenshots')
    args, rest = parser.parse_known_args()
    BIN, SCREENSHOTS = args.bin, args.screenshots
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
