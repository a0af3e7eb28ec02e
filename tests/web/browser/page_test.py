"""The process list page in headless Chromium against the real kelp-webd.

    /usr/bin/python3 page_test.py --webd WEBD --module MODULE.so --other-module OTHER.so \
        --child kelp_test_child [--screenshot FILE] [unittest arguments]

Starts the server on a free loopback port, test children with known
threads and names, and Chromium through chromedriver; drives the page as a
user does (address with the token, clicks, typing) and reads what it shows.
"""

import argparse
import os
import re
import shutil
import sys
import tempfile
import time
import unittest
from decimal import ROUND_HALF_UP, Decimal

from selenium.common.exceptions import TimeoutException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

from chromium import start_browser
from processes import Child, Webd

PATHS = argparse.Namespace(webd=None, module=None, other_module=None, child=None, screenshot=None)

# Names carry this run's process id, so that a run beside another finds its own.
RUN = os.getpid() % 100000
WORKER = 'kelp-wkr-%d' % RUN  # at most 14 bytes: named from stat
WORKER_THREADS = 120  # the main thread and 119 workers: more rows than a view shows
# Names of 15 or more bytes are taken from the executable's file name, so a
# copy of the child under this name carries it whole. Were it markup, it
# would set the page's title.
HOSTILE_EXE = "<img src=x onerror=document.title='ran%d'>" % RUN
# Thread names are at most 15 bytes and may hold any byte but NUL.
HOSTILE_THREAD = b'<b>kelp</b>'
INVALID_UTF8 = b'\xc3A'  # c3 starts a two-byte sequence that A does not continue


def wait_until(condition, timeout=15.0, message='condition'):
    """Returns condition()'s first true value within timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError('timed out waiting for ' + message)
        time.sleep(0.05)


def child(arguments, executable=None):
    """A running kelp_test_child, the built one unless `executable` is given."""
    return Child(executable or PATHS.child, arguments)


def server(listen='127.0.0.1:0', token_file=None, module=None):
    """kelp-webd on `listen` with the module (the real one by default)."""
    arguments = ['--listen', listen]
    if token_file:
        arguments += ['--token-file', token_file]
    return Webd(PATHS.webd, arguments + [module or PATHS.module])


# Records every call of fetch the page makes: when it started and when its
# body had arrived. Installed into the running page; idempotent.
RECORD_CALLS = """
if (!window.kelpCalls) {
  window.kelpCalls = [];
  const original = window.fetch;
  window.fetch = function (...args) {
    const call = { start: performance.now(), end: null };
    window.kelpCalls.push(call);
    const done = () => { call.end = performance.now(); };
    return original.apply(this, args).then(
      (response) => { response.clone().text().then(done, done); return response; },
      (error) => { done(); throw error; });
  };
}
"""

# The rows drawn, each as the text of its cells.
ROWS = """
return Array.from(document.querySelectorAll('#rows tr.row'),
                  (tr) => Array.from(tr.cells, (td) => td.textContent));
"""


class PageCase(unittest.TestCase):
    """Shared set-up: a server, a browser on the page, helpers to drive it."""

    @classmethod
    def start(cls):
        cls.profile = tempfile.mkdtemp(prefix='kelp-page-browser-')
        cls.server = server()
        cls.browser = start_browser(cls.profile)
        cls.browser.get(cls.server.address)

    @classmethod
    def finish(cls):
        cls.browser.quit()
        cls.server.stop()
        shutil.rmtree(cls.profile, ignore_errors=True)

    def rows(self):
        return self.browser.execute_script(ROWS)

    def summary(self):
        return self.browser.find_element(By.ID, 'summary').text

    def problem(self):
        element = self.browser.find_element(By.ID, 'problem')
        return element.text if element.is_displayed() else ''

    def set_filter(self, text):
        box = self.browser.find_element(By.ID, 'filter')
        box.send_keys(Keys.CONTROL, 'a')
        box.send_keys(Keys.BACKSPACE)
        if text:
            box.send_keys(text)

    def click_header(self, key):
        self.browser.find_element(By.CSS_SELECTOR, 'th[data-key="%s"] button' % key).click()

    def sort_state(self, key):
        return self.browser.find_element(By.CSS_SELECTOR, 'th[data-key="%s"]' % key).get_attribute('aria-sort')

    def wait_for_rows(self, condition, message, timeout=15.0):
        """Waits until condition(rows) holds for the drawn rows; returns them."""
        found = []

        def check():
            found[:] = [self.rows()]
            return condition(found[0])

        try:
            wait_until(check, timeout, message)
        except AssertionError:
            self.fail('timed out waiting for %s; rows drawn: %r' % (message, found[0][:20]))
        return found[0]

    def calls(self):
        return self.browser.execute_script('return window.kelpCalls || [];')

    def wait_for_calls(self, count, timeout=20.0):
        """Waits until count more calls than now have ended."""
        self.browser.execute_script(RECORD_CALLS)
        before = sum(1 for c in self.calls() if c['end'] is not None)
        wait_until(lambda: sum(1 for c in self.calls() if c['end'] is not None) >= before + count,
                   timeout, '%d more calls' % count)
        time.sleep(0.2)  # the page draws the answer right after its body arrives

    def reset(self):
        """The page as it opens: no filter, the module's order, every 3 s, at the top."""
        self.set_filter('')
        unsort = self.browser.find_element(By.ID, 'unsort')
        if unsort.is_enabled():
            unsort.click()
        Select(self.browser.find_element(By.ID, 'interval')).select_by_value('3')
        self.browser.execute_script("document.getElementById('scroller').scrollTop = 0;")


class PageTest(PageCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.mkdtemp(prefix='kelp-page-names-')
        cls.children = []
        try:
            cls.worker = child(['--threads', str(WORKER_THREADS), '--name', WORKER, '--stack-kib', '64'])
            cls.children.append(cls.worker)
            hostile = os.path.join(cls.temp, HOSTILE_EXE)
            shutil.copy(PATHS.child, hostile)
            cls.hostile_exe = child([], executable=hostile)
            cls.children.append(cls.hostile_exe)
            cls.hostile_thread = child([b'--threads', b'2', b'--name', HOSTILE_THREAD])
            cls.children.append(cls.hostile_thread)
            cls.invalid = child([b'--threads', b'2', b'--name', INVALID_UTF8])
            cls.children.append(cls.invalid)
            cls.start()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if hasattr(cls, 'browser'):
            cls.finish()
        for child in cls.children:
            child.stop()
        shutil.rmtree(cls.temp, ignore_errors=True)

    def setUp(self):
        wait_until(lambda: re.search(r'snapshot', self.summary()), 20, 'the first list')
        self.browser.execute_script(RECORD_CALLS)
        self.reset()

    def worker_rows(self, rows):
        return [r for r in rows if r[2] == WORKER]

    def test_opens_with_the_token_and_shows_the_childs_threads(self):
        # The token has left the address bar but the page still calls with it.
        self.assertNotIn('token', self.browser.current_url)
        self.assertEqual(self.problem(), '')
        self.set_filter(WORKER)
        workers = set(self.worker.tids[1:])
        # Only the rows in view and a margin are drawn; the summary counts them all.
        rows = self.wait_for_rows(lambda rows: len(rows) >= 30 and {int(r[0]) for r in rows} <= workers,
                                  'the worker threads')
        self.assertIn(' · %d shown' % len(workers), self.summary())
        for pid, state, command, cpu, rss, shr in rows:
            self.assertEqual((state, command), ('S', WORKER))
            self.assertRegex(cpu, r'^\d+\.\d$')
            for size in (rss, shr):
                self.assertRegex(size, r'^\d+(\.\d)? (KiB|MiB|GiB)$')
        # The exact size is on hover, and agrees with the unit shown (halves round up).
        sizes = self.browser.execute_script(
            "return Array.from(document.querySelectorAll('#rows td.k-mem, #rows td.k-mem_shared'),"
            " (td) => [td.title, td.textContent]);")
        for title, text in sizes:
            exact = re.fullmatch(r'(\d+) KiB', title)
            self.assertIsNotNone(exact, title)
            kib = int(exact.group(1))
            unit = 'KiB' if kib < 1024 else 'MiB' if kib < 1024 ** 2 else 'GiB'
            value = Decimal(kib) / (1 << {'KiB': 0, 'MiB': 10, 'GiB': 20}[unit])
            digits = '1' if unit == 'KiB' else '0.1'
            self.assertEqual(text, '%s %s' % (value.quantize(Decimal(digits), ROUND_HALF_UP), unit))

        self.set_filter(str(self.worker.pid))
        rows = self.wait_for_rows(lambda rows: any(int(r[0]) == self.worker.pid for r in rows),
                                  'the main thread')
        main = [r for r in rows if int(r[0]) == self.worker.pid][0]
        self.assertEqual(main[1:3], ['S', 'kelp_test_child'])

        summary = re.fullmatch(r'(\d+) tasks, (\d+) running, CPU (\d+\.\d) % · snapshot '
                               r'\d\d:\d\d:\d\d · (\d+) shown', self.summary())
        self.assertIsNotNone(summary, self.summary())
        self.assertGreaterEqual(int(summary.group(1)), WORKER_THREADS)
        legend = self.browser.execute_script(
            "return Array.from(document.querySelectorAll('#legend dt'), (dt) => dt.textContent);")
        for letter in 'RSDZTtXI':
            self.assertIn(letter, legend)
        # A reload keeps working without the token in the address.
        self.browser.refresh()
        wait_until(lambda: 'snapshot' in self.summary(), 20, 'the list after a reload')
        self.assertEqual(self.problem(), '')

    def test_a_click_on_a_header_sorts_and_a_second_reverses(self):
        self.set_filter(WORKER)
        workers = sorted(self.worker.tids[1:])
        self.wait_for_rows(lambda rows: len(self.worker_rows(rows)) >= 30, 'the worker rows')
        drawn = len(self.rows())  # only the rows in view and a margin are drawn
        self.click_header('pid')
        self.assertEqual(self.sort_state('pid'), 'ascending')
        self.assertEqual([int(r[0]) for r in self.rows()], workers[:drawn])
        self.click_header('pid')
        self.assertEqual(self.sort_state('pid'), 'descending')
        self.assertEqual([int(r[0]) for r in self.rows()], workers[::-1][:drawn])
        # Another column takes over; numbers sort largest first.
        self.set_filter('')
        self.click_header('mem')
        self.assertIsNone(self.sort_state('pid'))
        self.assertEqual(self.sort_state('mem'), 'descending')
        sizes = self.browser.execute_script(
            "return Array.from(document.querySelectorAll('#rows td.k-mem'), (td) => parseInt(td.title));")
        self.assertGreater(len(sizes), 10)
        self.assertEqual(sizes, sorted(sizes, reverse=True))
        self.click_header('command')
        names = [r[2] for r in self.rows()]
        self.assertEqual(names, sorted(names))

    def test_the_filter_takes_a_command_substring_or_a_pid(self):
        # From the end of the whole list, scrolled far past the filtered rows.
        self.wait_for_rows(lambda rows: len(rows) >= 30, 'the whole list')
        self.browser.execute_script(
            "const s = document.getElementById('scroller'); s.scrollTop = s.scrollHeight;")
        time.sleep(0.2)
        cases = [
            ('substring', WORKER[2:], lambda r: WORKER[2:] in r[2], WORKER_THREADS - 1),
            ('any case', WORKER.upper(), lambda r: r[2] == WORKER, WORKER_THREADS - 1),
            ('pid', str(self.worker.tids[5]),
             lambda r: int(r[0]) == self.worker.tids[5] or str(self.worker.tids[5]) in r[2], None),
            ('nothing', 'no-such-task-name', lambda r: False, 0),
        ]
        for name, text, keep, count in cases:
            with self.subTest(name):
                self.set_filter(text)
                if count == 0:
                    rows = self.wait_for_rows(lambda rows: rows == [], 'no rows')
                    self.assertIn(' · 0 shown', self.summary())
                    continue
                rows = self.wait_for_rows(lambda rows: rows and all(keep(r) for r in rows),
                                          'rows of ' + text)
                if count is not None:
                    self.assertIn(' · %d shown' % count, self.summary())
                else:
                    self.assertIn(self.worker.tids[5], [int(r[0]) for r in rows])

    def test_refresh_keeps_sort_filter_and_scroll(self):
        self.set_filter(WORKER)
        self.wait_for_rows(lambda rows: len(self.worker_rows(rows)) >= 30, 'the worker rows')
        self.click_header('pid')
        self.click_header('pid')
        scroller = self.browser.find_element(By.ID, 'scroller')
        self.browser.execute_script('arguments[0].scrollTop = 600;', scroller)
        time.sleep(0.2)
        top = self.browser.execute_script('return arguments[0].scrollTop;', scroller)
        self.assertGreater(top, 500)
        before = self.rows()
        # A new task with the worker's name turns up at the next refresh.
        late = child(['--threads', '2', '--name', WORKER])
        try:
            self.wait_for_calls(2)
            self.check_kept(scroller, top, before, late)
        finally:
            late.stop()
            self.wait_for_calls(2)  # gone again for the next test

    def check_kept(self, scroller, top, before, late):
        self.assertIn(' · %d shown' % WORKER_THREADS, self.summary())
        self.assertEqual(self.browser.find_element(By.ID, 'filter').get_attribute('value'), WORKER)
        self.assertEqual(self.sort_state('pid'), 'descending')
        self.assertEqual(self.browser.execute_script('return arguments[0].scrollTop;', scroller), top)
        after = [int(r[0]) for r in self.rows()]
        self.assertEqual(after, sorted(after, reverse=True))
        if late.tids[1] > max(self.worker.tids):
            # The new thread went on top, so the rows in view moved down by one.
            self.assertEqual(after[1:], [int(r[0]) for r in before][:len(after) - 1])

    def test_calls_never_overlap(self):
        Select(self.browser.find_element(By.ID, 'interval')).select_by_value('1')
        busy_seen = wait_until(lambda: self.browser.find_element(By.ID, 'busy').is_displayed(), 10,
                               'the in-flight indicator')
        self.assertTrue(busy_seen)
        # Asking for a refresh while a call is in flight starts none.
        for _ in range(5):
            self.browser.execute_script(
                "if (!document.getElementById('busy').hidden) document.getElementById('now').click();")
            time.sleep(0.05)
        self.wait_for_calls(4)
        calls = sorted(self.calls(), key=lambda c: c['start'])
        self.assertGreaterEqual(len(calls), 4)
        for earlier, later in zip(calls, calls[1:]):
            self.assertIsNotNone(earlier['end'], 'a call started before the last one ended')
            self.assertGreaterEqual(later['start'], earlier['end'], 'a call started before the last one ended')
            # The next one waits the chosen second after the answer.
            self.assertGreater(later['start'] - earlier['end'], 900)
        # Paused: no call starts any more.
        Select(self.browser.find_element(By.ID, 'interval')).select_by_value('0')
        wait_until(lambda: not self.browser.find_element(By.ID, 'busy').is_displayed(), 10, 'the end of the call')
        count = len(self.calls())
        time.sleep(2.5)
        self.assertEqual(len(self.calls()), count)

    def test_hostile_names_render_literally(self):
        cases = [
            ('markup as an executable name', str(self.hostile_exe.pid), self.hostile_exe.pid, HOSTILE_EXE),
            ('markup as a thread name', str(self.hostile_thread.tids[1]), self.hostile_thread.tids[1],
             HOSTILE_THREAD.decode()),
            ('invalid UTF-8', str(self.invalid.tids[1]), self.invalid.tids[1], '\ufffdA'),
        ]
        for name, text, tid, shown in cases:
            with self.subTest(name):
                self.set_filter(text)
                rows = self.wait_for_rows(lambda rows: any(int(r[0]) == tid for r in rows), 'task %d' % tid)
                self.assertEqual([r[2] for r in rows if int(r[0]) == tid], [shown])
                cell = self.browser.find_element(
                    By.XPATH, '//tbody[@id="rows"]/tr[td[1]="%d"]/td[3]' % tid)
                self.assertEqual(cell.text, shown)
                self.assertEqual(cell.find_elements(By.XPATH, './*'), [])
        self.set_filter(HOSTILE_EXE)
        self.wait_for_rows(lambda rows: [r[2] for r in rows] == [HOSTILE_EXE], 'the filtered markup name')
        self.assertEqual(self.browser.execute_script('return document.images.length;'), 0)
        self.assertEqual(self.browser.execute_script('return document.querySelectorAll("#rows b").length;'), 0)
        self.assertEqual(self.browser.title, 'Processes')

    def test_zz_screenshot(self):
        if not PATHS.screenshot:
            self.skipTest('no --screenshot given')
        self.click_header('cpu')
        self.wait_for_calls(1)
        self.assertEqual(self.problem(), '')
        self.assertTrue(self.browser.save_screenshot(PATHS.screenshot))


class PageErrorTest(PageCase):
    """The page against a server that refuses its token and one that stops."""

    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.mkdtemp(prefix='kelp-page-stop-')
        cls.start()

    @classmethod
    def tearDownClass(cls):
        cls.finish()
        shutil.rmtree(cls.temp, ignore_errors=True)

    def test_an_error_envelope_shows_its_code(self):
        # A server whose only module serves another API answers "no such api".
        other = server(module=PATHS.other_module)
        try:
            self.browser.get(other.address)
            message = wait_until(self.problem, 15, 'the error envelope')
            self.assertEqual(message, 'The server answered with error 102 (no such API).')
            self.assertEqual(self.rows(), [])
        finally:
            other.stop()

    def test_a_refused_token_and_a_stopped_server_show_plainly_and_keep_the_list(self):
        self.browser.get(self.server.base + '?token=not-the-token')
        wait_until(lambda: 'HTTP 401' in self.problem(), 15, 'the refused token')
        self.assertEqual(self.rows(), [])

        self.browser.get(self.server.address)
        wait_until(lambda: 'snapshot' in self.summary(), 20, 'the first list')
        self.assertEqual(self.problem(), '')
        Select(self.browser.find_element(By.ID, 'interval')).select_by_value('1')
        self.server.stop()
        # An answer to a call in flight at the stop may still be drawn.
        time.sleep(0.3)
        listed = self.rows()
        self.assertGreater(len(listed), 0)
        message = wait_until(self.problem, 20, 'the lost connection')
        self.assertIn('Lost the connection', message)
        self.assertRegex(message, r'The list below is the one from \d\d:\d\d:\d\d\.')
        self.assertEqual(self.rows(), listed)
        self.assertIn('stale', self.browser.find_element(By.ID, 'list').get_attribute('class'))

        # The same server back on the same port with the same token: the
        # page carries on by itself.
        token_file = os.path.join(self.temp, 'token')
        with open(token_file, 'w') as f:
            f.write(self.server.token)
        type(self).server = server('127.0.0.1:%d' % self.server.port, token_file)
        wait_until(lambda: self.problem() == '', 20, 'the list again')
        self.assertNotIn('stale', self.browser.find_element(By.ID, 'list').get_attribute('class'))


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument('--webd', required=True)
    parser.add_argument('--module', required=True)
    parser.add_argument('--other-module', required=True)  # a module of another API
    parser.add_argument('--child', required=True)
    parser.add_argument('--screenshot')
    known, rest = parser.parse_known_args()
    for name in ('webd', 'module', 'other_module', 'child', 'screenshot'):
        setattr(PATHS, name, getattr(known, name))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
