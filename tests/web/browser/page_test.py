"""The process list page in headless Chromium against the real kelp-webd.

    /usr/bin/python3 page_test.py --webd WEBD --module MODULE.so --other-module OTHER.so \
        --scripted-module SCRIPTED.so --child kelp_test_child [--screenshots DIR] \
        [unittest arguments]

Starts the server on a free loopback port, with the scripted module whose
answers (rows, their delay) a test writes, or, to show that a real list
arrives, with the real module and test children with known threads and
names; and Chromium through chromedriver. Drives the page as a user does
(address with the token, clicks, typing, the keyboard alone) and reads what
it shows. Every process a class starts is ended by a class
cleanup, which runs when its set-up fails too.
"""

import argparse
import json
import os
import random
import re
import shutil
import socket
import string
import subprocess
import sys
import tempfile
import time
import unittest
from decimal import ROUND_HALF_UP, Decimal

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

from chromium import start_browser
from processes import Child, Webd, read_first_line

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'axe'))
from axe_check import axe_script, installed as axe_installed, violations  # noqa: E402

PATHS = argparse.Namespace(
    webd=None, module=None, other_module=None, scripted_module=None, child=None, screenshots=None
)

# Names carry a tag of this run, so that a run beside another (in a container
# of its own, whose process ids may be the same as ours) finds its own.
RUN = ''.join(
    random.SystemRandom().choice(string.ascii_lowercase + string.digits) for _ in range(5)
)
WORKER = 'kelp-wkr-' + RUN  # at most 14 bytes: named from stat
WORKER_THREADS = 120  # the main thread and 119 workers: more rows than a view shows
# Names of 15 or more bytes are taken from the executable's file name, so a
# copy of the child under this name carries it whole. Were it markup, it
# would set the page's title.
HOSTILE_EXE = "<img src=x onerror=document.title='ran%s'>" % RUN
# Thread names are at most 15 bytes and may hold any byte but NUL.
HOSTILE_THREAD = b'<b>kelp</b>'
INVALID_UTF8 = b'\xc3A'  # c3 starts a two-byte sequence that A does not continue
# Names a spreadsheet would read as formulas, one per leading character;
# the run's tag follows the formula.
FORMULAS = [f + ' ' + RUN for f in ['=1+2', '+3+4', '-5+6', '@SUM(7)']]

# The columns of the task view, in the table's order.
PID, STATE, COMMAND, CPU, TREND, RSS, SHR = range(7)


# Waits are long enough for two busy cores, where a list call alone may take
# seconds; a condition that holds ends its wait at once.
PATIENCE = 30.0


def wait_until(condition, timeout=PATIENCE, message='condition'):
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


def server(listen='127.0.0.1:0', token_file=None, module=None, env=None):
    """kelp-webd on `listen` with the module (the real one by default)."""
    arguments = ['--listen', listen]
    if token_file:
        arguments += ['--token-file', token_file]
    return Webd(PATHS.webd, arguments + [module or PATHS.module], env=env)


class ScriptedList:
    """The answers of the scripted module, which reads the file at `path`
    on every call: the test replaces it whole, so a call reads one answer."""

    def __init__(self, folder):
        self.path = os.path.join(folder, 'answer.json')

    def env(self):
        return dict(os.environ, KELP_SCRIPTED_LIST_ANSWER=self.path)

    def answer(self, rows, delay_ms=0):
        written = self.path + '.new'
        with open(written, 'w', encoding='utf-8') as out:
            json.dump({'delayMs': delay_ms, 'data': {'process': rows}}, out)
        os.replace(written, self.path)


def task(pid, command, status='S', cpu=0, mem=1000, mem_shared=500):
    """A row of the list as the module answers it."""
    return {
        'pid': pid,
        'status': status,
        'command': command,
        'cpu': cpu,
        'mem': mem,
        'mem_shared': mem_shared,
    }


# Records every list call the page makes: when it started, when its body
# had arrived, and the answer's counts (tasks, running, CPU in tenths).
# Installed into the running page; idempotent.
RECORD_CALLS = """
if (!window.kelpCalls) {
  window.kelpCalls = [];
  // The page hides a call's busy dot after it has drawn the answer: the
  // dot's hidden attribute is added where there was none.
  window.kelpDrawn = 0;
  new MutationObserver((changes) => {
    window.kelpDrawn += changes.filter((c) => c.oldValue === null).length;
  }).observe(document.getElementById('busy'),
             { attributes: true, attributeFilter: ['hidden'], attributeOldValue: true });
  const original = window.fetch;
  window.fetch = function (...args) {
    if (!String(args[0]).startsWith('/api')) return original.apply(this, args);
    const call = { start: performance.now(), end: null, tasks: null };
    window.kelpCalls.push(call);
    const done = () => { call.end = performance.now(); };
    const read = (text) => {
      try {
        const list = JSON.parse(text).data.process;
        call.tasks = list.length;
        call.running = list.filter((t) => t.status === 'R').length;
        call.cpu = list.reduce((sum, t) => sum + t.cpu, 0);
      } catch (e) {
        // not a list: counts stay null
      }
      done();
    };
    return original.apply(this, args).then(
      (response) => { response.clone().text().then(read, done); return response; },
      (error) => { done(); throw error; });
  };
}
"""


class ScriptedTasks:
    """Processes as the scripted module lists them: each has a main thread
    named as the child's executable and workers of a given name; an ended
    one is left out of every later answer."""

    def __init__(self, answers):
        self.answers = answers
        self.tasks = {}
        self.next_pid = 6000  # above every process the fixture starts with

    def start(self, threads, name, main='kelp_test_child', cpu=0, pid=None):
        """A process of `threads` threads, listed from the next answer on."""
        if pid is None:
            pid = self.next_pid
            self.next_pid += threads + 10
        listed = ScriptedProcess(self, pid, list(range(pid, pid + threads)))
        for i, tid in enumerate(listed.tids):
            command = main if i == 0 else name
            # Sizes from KiB to GiB, each its own, so that an order by size is one order.
            self.tasks[tid] = task(tid, command, 'R' if cpu else 'S', cpu=cpu,
                                   mem=700 + 997 * (tid % 37) ** 3, mem_shared=300 + tid % 101)
        self.write()
        return listed

    def end(self, listed):
        for tid in listed.tids:
            self.tasks.pop(tid, None)
        self.write()

    def write(self):
        # The module's own order: CPU share, largest first.
        rows = sorted(self.tasks.values(), key=lambda t: (-t['cpu'], t['pid']))
        self.answers.answer(rows)


class ScriptedProcess:
    """A process of the scripted list: its pid and its threads' ids, main first."""

    def __init__(self, tasks, pid, tids):
        self.tasks, self.pid, self.tids = tasks, pid, tids

    def stop(self):
        """Leaves it out of the next answer."""
        self.tasks.end(self)


# The neighbouring rows (PID, state and command as shown, less the mark of
# an ended row) that the page's comparator orders the other way round.
ORDER_CHECK = """
const [rows, key, direction, done] = arguments;
import('/lib/view.mjs').then((view) => {
  const data = rows.map((r) => ({
    pid: Number(r[0]), status: r[1], command: r[2].replace(/^ended \u00b7 /, ''),
    cpu: 0, mem: 0, mem_shared: 0 }));
  const tasks = view.readTasks({ process: data });
  const order = view.taskOrder(key, direction);
  const bad = [];
  for (let i = 1; i < tasks.length; ++i) {
    if (order(tasks[i - 1], tasks[i]) > 0) bad.push([rows[i - 1], rows[i]]);
  }
  done(bad);
}, (error) => done(String(error)));
"""

# The rows drawn, each as the text of its cells.
ROWS = """
return Array.from(document.querySelectorAll('#rows tr.row'),
                  (tr) => Array.from(tr.cells, (td) => td.textContent));
"""

# Catches what the page hands the clipboard and the files it offers, as the
# browser would receive them: the text given to writeText, the blobs given
# to URL.createObjectURL with the name of the link that was clicked.
CAPTURE_EXPORTS = """
window.kelpCopied = [];
window.kelpFiles = [];
navigator.clipboard.writeText = (text) => {
  window.kelpCopied.push(text);
  return Promise.resolve();
};
const create = URL.createObjectURL.bind(URL);
URL.createObjectURL = (blob) => {
  const file = { name: null, text: null, head: null };
  window.kelpFiles.push(file);
  // text() drops a byte-order mark: the first bytes are read as they are.
  blob.arrayBuffer().then((bytes) => {
    file.head = Array.from(new Uint8Array(bytes.slice(0, 3)));
  });
  blob.text().then((text) => { file.text = text; });
  const url = create(blob);
  file.url = url;
  return url;
};
document.addEventListener('click', (e) => {
  if (e.target instanceof HTMLAnchorElement && e.target.download) {
    const file = window.kelpFiles.find((f) => f.url === e.target.href);
    if (file) file.name = e.target.download;
    e.preventDefault();
  }
}, true);
"""


class PageCase(unittest.TestCase):
    """Shared set-up: a server, a browser on the page, helpers to drive it.
    Each thing started is registered for the class's cleanup at once, so a
    set-up that fails half-way ends what it had started and reports its
    own error."""

    @classmethod
    def start(cls, module=None, env=None):
        cls.profile = tempfile.mkdtemp(prefix='kelp-page-browser-')
        cls.addClassCleanup(shutil.rmtree, cls.profile, ignore_errors=True)
        cls.server = server(module=module, env=env)
        # Through the class, so that a server replaced by a test is the one stopped.
        cls.addClassCleanup(lambda: cls.server.stop())
        cls.browser = start_browser(cls.profile)
        cls.addClassCleanup(cls.browser.quit)
        cls.browser.get(cls.server.address)

    @classmethod
    def start_child(cls, arguments, executable=None):
        started = child(arguments, executable)
        cls.addClassCleanup(started.stop)
        return started

    def rows(self):
        return self.browser.execute_script(ROWS)

    def summary(self):
        return self.browser.find_element(By.ID, 'summary').text

    def shown_count(self):
        """The tasks the summary says pass the filter."""
        found = re.match(r'^(?:Shown: )?(\d+) threads?,', self.summary())
        self.assertIsNotNone(found, self.summary())
        return int(found.group(1))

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
        """Clicks a header, then leaves the list: with the pointer or the focus
        on the header the order would hold at the next answer."""
        self.browser.find_element(By.CSS_SELECTOR, 'th[data-key="%s"] button' % key).click()
        self.pointer_away()

    def out_of_order(self, rows, key, direction):
        """The pairs of neighbouring task rows that the page's own comparator
        (its module, loaded in the page) puts the other way round."""
        return self.browser.execute_async_script(ORDER_CHECK, rows, key, direction)

    def sort_state(self, key):
        return self.browser.find_element(By.CSS_SELECTOR, 'th[data-key="%s"]' % key).get_attribute(
            'aria-sort'
        )

    def row_element(self, key):
        return self.browser.find_element(By.CSS_SELECTOR, '#rows tr[data-key="%s"]' % key)

    def selected_keys(self):
        return self.browser.execute_script(
            "return Array.from(document.querySelectorAll('#rows tr[aria-selected=\"true\"]'),"
            " (tr) => tr.dataset.key);"
        )

    def pointer_away(self):
        """Moves the pointer to the window's left edge, which the list never
        reaches at any scroll position, and the focus off the list."""
        self.browser.execute_cdp_cmd(
            'Input.dispatchMouseEvent', {'type': 'mouseMoved', 'x': 2, 'y': 2}
        )
        self.browser.execute_script('document.activeElement && document.activeElement.blur();')

    def path_of(self, selector):
        """The d attribute of the SVG path at `selector`, read in one script.

        The charts are redrawn with every answer, so an element found in one
        call may be gone by the next; the page reads it in a single step.
        """
        return self.browser.execute_script(
            'const path = document.querySelector(arguments[0]);'
            ' return path === null ? "" : path.getAttribute("d") || "";',
            selector,
        )

    def wait_for_rows(self, condition, message, timeout=PATIENCE):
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

    def next_frame(self):
        """Returns once the page has drawn a frame after this call: what a
        scroll or a new size moves is drawn by then."""
        self.browser.execute_async_script(
            'requestAnimationFrame(() => requestAnimationFrame(arguments[0]));'
        )

    def calls(self):
        return self.browser.execute_script('return window.kelpCalls || [];')

    def call_marks(self):
        """The calls recorded that have ended, and the answers drawn."""
        self.browser.execute_script(RECORD_CALLS)
        return self.browser.execute_script(
            'return [window.kelpCalls.filter((c) => c.end !== null).length, window.kelpDrawn];'
        )

    def wait_for_calls(self, count, since=None, timeout=PATIENCE + 10 * 1.0):
        """Waits until count more calls than now (or than the marks `since`)
        have ended and been drawn."""
        before = since or self.call_marks()
        wait_until(
            lambda: all(now >= then + count for now, then in zip(self.call_marks(), before)),
            timeout,
            '%d more calls' % count,
        )

    def open_page(self, fragment=''):
        """Opens the page afresh (the token is in the tab's storage) with a
        fragment, and waits for its first list."""
        # From another page: a new fragment alone would not load the page again.
        self.browser.get('about:blank')
        self.browser.get(self.server.base + fragment)
        wait_until(lambda: 'snapshot' in self.summary(), PATIENCE, 'the first list')
        self.browser.execute_script(RECORD_CALLS)

    def reset(self):
        """The page as it opens (no filter, the module's order, at the top) but
        refreshing every second, so that a test waits for answers briefly."""
        self.pointer_away()
        self.browser.execute_script('window.scrollTo(0, 0);')
        self.open_page('#interval=1')
        self.pointer_away()


class LivePageTest(PageCase):
    """The page against the real module listing this machine: a real list
    arrives and is drawn, with a child's threads and a name that is not UTF-8."""

    # The first answer of a machine of tens of thousands of threads, on two
    # busy cores, takes its time.
    FIRST_LIST = 4 * PATIENCE

    @classmethod
    def setUpClass(cls):
        cls.worker = cls.start_child(
            ['--threads', str(WORKER_THREADS), '--name', WORKER, '--stack-kib', '64']
        )
        cls.invalid = cls.start_child([b'--threads', b'2', b'--name', INVALID_UTF8])
        cls.start()

    def test_opens_with_the_token_and_shows_the_childs_threads(self):
        wait_until(lambda: 'snapshot' in self.summary(), self.FIRST_LIST, 'the first list')
        # The token has left the address bar but the page still calls with it.
        self.assertNotIn('token', self.browser.current_url)
        self.assertEqual(self.problem(), '')
        self.set_filter(WORKER)
        workers = set(self.worker.tids[1:])
        # Only the rows in view and a margin are drawn; the summary counts them all.
        rows = self.wait_for_rows(
            lambda rows: len(rows) >= 30 and {int(r[PID]) for r in rows} <= workers,
            'the worker threads',
        )
        self.assertEqual(self.shown_count(), len(workers))
        for pid, state, command, cpu, core, trend, rss, shr in rows:
            self.assertEqual((state, command), ('S', WORKER))
            self.assertRegex(cpu, r'^\d+\.\d$')
            for size in (rss, shr):
                self.assertRegex(size, r'^\d+(\.\d)? (KiB|MiB|GiB)$')
        # The exact size is on hover, and agrees with the unit shown (halves round up).
        sizes = self.browser.execute_script(
            "return Array.from(document.querySelectorAll('#rows td.k-mem, #rows td.k-mem_shared'),"
            " (td) => [td.title, td.textContent]);"
        )
        for title, text in sizes:
            exact = re.fullmatch(r'(\d+) KiB', title)
            self.assertIsNotNone(exact, title)
            kib = int(exact.group(1))
            unit = 'KiB' if kib < 1024 else 'MiB' if kib < 1024**2 else 'GiB'
            value = Decimal(kib) / (1 << {'KiB': 0, 'MiB': 10, 'GiB': 20}[unit])
            digits = '1' if unit == 'KiB' else '0.1'
            self.assertEqual(text, '%s %s' % (value.quantize(Decimal(digits), ROUND_HALF_UP), unit))

        self.set_filter(str(self.worker.pid))
        rows = self.wait_for_rows(
            lambda rows: any(int(r[PID]) == self.worker.pid for r in rows), 'the main thread'
        )
        main = [r for r in rows if int(r[PID]) == self.worker.pid][0]
        self.assertEqual(main[STATE:STATE + 2], ['S', 'kelp_test_child'])

        summary = re.fullmatch(
            r'Shown: (\d+) threads?, (\d+) running, CPU (\d+\.\d) % of the machine · '
            r'machine: (\d+) threads, (\d+) running, CPU (\d+\.\d) % of the machine · '
            r'snapshot \d\d:\d\d:\d\d( · every \d+\.\d s)?',
            self.summary(),
        )
        self.assertIsNotNone(summary, self.summary())
        self.assertGreaterEqual(int(summary.group(4)), WORKER_THREADS)
        # The legend names only the states present: sleeping threads are,
        # a dead task (X) never is in a live list.
        legend = self.browser.execute_script(
            "return Array.from(document.querySelectorAll('#legend dt'), (dt) => dt.textContent);"
        )
        self.assertIn('S', legend)
        self.assertNotIn('X', legend)
        self.assertEqual(self.browser.find_element(By.ID, 'legend-box').tag_name, 'details')
        # The page's own timing is data for the benchmark, not text for people.
        self.assertNotIn(' ms', self.browser.find_element(By.TAG_NAME, 'body').text)
        # A reload keeps working without the token in the address.
        self.browser.refresh()
        wait_until(lambda: 'snapshot' in self.summary(), self.FIRST_LIST, 'the list after a reload')
        self.assertEqual(self.problem(), '')
        # A name that is not UTF-8 reaches the page with its bad byte replaced.
        tid = self.invalid.tids[1]
        self.set_filter(str(tid))
        rows = self.wait_for_rows(
            lambda rows: any(int(r[PID]) == tid for r in rows), 'task %d' % tid, self.FIRST_LIST
        )
        self.assertEqual([r[COMMAND] for r in rows if int(r[PID]) == tid], ['\ufffdA'])


class PageTest(PageCase):
    """The page's behaviours against the scripted module: the test writes
    each answer (the fixture's processes, those it starts and ends), so the
    machine's own tasks and load decide nothing."""

    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.mkdtemp(prefix='kelp-page-names-')
        cls.addClassCleanup(shutil.rmtree, cls.temp, ignore_errors=True)
        cls.procs = ScriptedTasks(ScriptedList(cls.temp))
        # Kernel threads and others: far more rows than a screen holds, in
        # every state the legend names but X.
        for pid in range(2, 80):
            cls.procs.tasks[pid] = task(pid, 'kthread-%d' % pid, 'SIRD'[pid % 4],
                                        cpu=pid % 7, mem=pid * 4099, mem_shared=pid * 13)
        cls.worker = cls.procs.start(WORKER_THREADS, WORKER, pid=4000)
        cls.hostile_exe = cls.procs.start(1, None, main=HOSTILE_EXE, pid=3000)
        cls.hostile_thread = cls.procs.start(2, HOSTILE_THREAD.decode(), pid=3010)
        cls.formulas = [
            cls.procs.start(2, name, pid=3100 + 10 * i) for i, name in enumerate(FORMULAS)
        ]
        cls.start(module=PATHS.scripted_module, env=cls.procs.answers.env())

    def setUp(self):
        self.procs.write()
        self.reset()

    def worker_rows(self, rows):
        return [r for r in rows if r[COMMAND] == WORKER]

    def test_a_click_on_a_header_sorts_and_a_second_reverses(self):
        # The module's own order is announced as CPU, largest first.
        self.assertEqual(self.sort_state('cpu'), 'descending')
        cpu_button = self.browser.find_element(By.CSS_SELECTOR, 'th[data-key="cpu"] button')
        self.assertEqual(cpu_button.accessible_name, 'CPU % of machine')
        self.assertIn('\u25BC', cpu_button.text)
        self.assertIn(
            'Sorted by CPU %',
            self.browser.find_element(By.ID, 'caption').get_attribute('textContent'),
        )
        self.assertEqual(
            self.browser.find_element(
                By.CSS_SELECTOR, 'th[data-key="status"] button'
            ).accessible_name,
            'State',
        )
        self.set_filter(WORKER)
        workers = sorted(self.worker.tids[1:])
        self.wait_for_rows(lambda rows: len(self.worker_rows(rows)) >= 30, 'the worker rows')
        drawn = len(self.rows())  # only the rows in view and a margin are drawn
        self.click_header('pid')
        self.assertEqual(self.sort_state('pid'), 'ascending')
        self.assertIsNone(self.sort_state('cpu'))
        self.assertEqual([int(r[PID]) for r in self.rows()], workers[:drawn])
        self.click_header('pid')
        self.assertEqual(self.sort_state('pid'), 'descending')
        self.assertEqual([int(r[PID]) for r in self.rows()], workers[::-1][:drawn])
        self.assertEqual(
            self.browser.find_element(By.ID, 'announce').get_attribute('textContent'),
            'Sorted by PID, largest first',
        )
        # Another column takes over; numbers sort largest first.
        self.set_filter('')
        self.click_header('mem')
        self.assertIsNone(self.sort_state('pid'))
        self.assertEqual(self.sort_state('mem'), 'descending')
        sizes = self.browser.execute_script(
            "return Array.from(document.querySelectorAll('#rows td.k-mem'),"
            " (td) => parseInt(td.title));"
        )
        self.assertGreater(len(sizes), 10)
        self.assertEqual(sizes, sorted(sizes, reverse=True))
        # Commands sort without regard to case, ties by task id.
        self.click_header('command')
        rows = self.rows()
        self.assertGreater(len(rows), 10)
        # By the page's own comparator, on the rows' data as shown: the shown
        # text of a command is its own shown text.
        self.assertEqual(self.out_of_order(rows, 'command', 1), [])
        self.click_header('command')
        self.assertEqual(self.out_of_order(self.rows(), 'command', -1), [])

    def test_the_filter_takes_a_command_substring_or_a_pid(self):
        # From the end of the whole list, scrolled far past the filtered rows.
        self.wait_for_rows(lambda rows: len(rows) >= 30, 'the whole list')
        self.browser.execute_script('window.scrollTo(0, document.documentElement.scrollHeight);')
        self.next_frame()
        cases = [
            ('substring', WORKER[2:], lambda r: WORKER[2:] in r[COMMAND], WORKER_THREADS - 1),
            ('any case', WORKER.upper(), lambda r: r[COMMAND] == WORKER, WORKER_THREADS - 1),
            (
                'pid',
                str(self.worker.tids[5]),
                lambda r: int(r[PID]) == self.worker.tids[5]
                or str(self.worker.tids[5]) in r[COMMAND],
                None,
            ),
            ('nothing', 'no-such-task-name', lambda r: False, 0),
        ]
        for name, text, keep, count in cases:
            with self.subTest(name):
                self.set_filter(text)
                if count == 0:
                    self.wait_for_rows(lambda rows: rows == [], 'no rows')
                    self.assertEqual(self.shown_count(), 0)
                    continue
                rows = self.wait_for_rows(
                    lambda rows: rows and all(keep(r) for r in rows), 'rows of ' + text
                )
                if count is not None:
                    self.assertEqual(self.shown_count(), count)
                else:
                    self.assertIn(self.worker.tids[5], [int(r[PID]) for r in rows])
        # Esc in the filter clears it.
        self.browser.find_element(By.ID, 'filter').send_keys(Keys.ESCAPE)
        self.assertEqual(self.browser.find_element(By.ID, 'filter').get_attribute('value'), '')
        self.wait_for_rows(lambda rows: len(rows) >= 30, 'the whole list again')

    def test_refresh_keeps_sort_filter_and_scroll(self):
        self.set_filter(WORKER)
        self.wait_for_rows(lambda rows: len(self.worker_rows(rows)) >= 30, 'the worker rows')
        self.click_header('pid')
        self.click_header('pid')
        self.pointer_away()
        self.browser.execute_script('window.scrollTo(0, 600);')
        self.next_frame()
        self.pointer_away()  # the page moved under the pointer
        self.assertFalse(self.browser.find_element(By.ID, 'held').is_displayed())
        top = self.browser.execute_script('return window.scrollY;')
        self.assertGreater(top, 500)
        before = self.rows()
        # A new task with the worker's name turns up at the next refresh.
        late = self.procs.start(2, WORKER)
        try:
            self.wait_for_calls(2)
            self.assertEqual(self.shown_count(), WORKER_THREADS)
            self.assertEqual(
                self.browser.find_element(By.ID, 'filter').get_attribute('value'), WORKER
            )
            self.assertEqual(self.sort_state('pid'), 'descending')
            self.assertEqual(self.browser.execute_script('return window.scrollY;'), top)
            after = [int(r[PID]) for r in self.rows()]
            self.assertEqual(after, sorted(after, reverse=True))
            if late.tids[1] > max(self.worker.tids):
                # The new thread went on top, so the rows in view moved down by one.
                self.assertEqual(after[1:], [int(r[PID]) for r in before][: len(after) - 1])
        finally:
            late.stop()
            self.wait_for_calls(2)  # gone again for the next test

    def test_the_order_holds_while_the_pointer_is_in_the_list(self):
        Select(self.browser.find_element(By.ID, 'interval')).select_by_value('1')
        self.set_filter(WORKER)
        self.wait_for_rows(lambda rows: len(self.worker_rows(rows)) >= 30, 'the worker rows')
        self.click_header('pid')
        self.click_header('pid')  # largest id first: a new thread would go on top
        held = self.browser.find_element(By.ID, 'held')
        ActionChains(self.browser).move_to_element(self.row_element(self.rows()[5][PID])).perform()
        wait_until(held.is_displayed, PATIENCE, 'the marker of the held order')
        before = [int(r[PID]) for r in self.rows()]
        late = self.procs.start(3, WORKER)
        try:
            new = late.tids[1:]
            self.wait_for_calls(2)
            rows = self.rows()
            pids = [int(r[PID]) for r in rows]
            # Rows stay where they were; the new ones wait below, marked new.
            self.assertEqual(pids[: len(before)], before[: len(pids)])
            self.assertTrue(set(new).isdisjoint(pids[: len(before)]))
            self.assertEqual(self.shown_count(), WORKER_THREADS - 1 + len(new))
            # Leaving the list sorts again: the new threads (larger ids) on top.
            self.pointer_away()
            wait_until(lambda: not held.is_displayed(), PATIENCE, 'the held order to end')
            pids = [int(r[PID]) for r in self.rows()]
            self.assertEqual(pids, sorted(pids, reverse=True))
            if min(new) > max(self.worker.tids):
                self.assertEqual(sorted(pids[: len(new)]), sorted(new))
            # New threads are marked for one refresh only.
            self.wait_for_calls(2)
            self.assertEqual(
                self.browser.execute_script(
                    "return document.querySelectorAll('#rows tr.new').length;"
                ),
                0,
            )
        finally:
            late.stop()
            self.wait_for_calls(2)

    def test_the_selection_follows_its_task_and_says_when_it_ended(self):
        Select(self.browser.find_element(By.ID, 'interval')).select_by_value('1')
        late = self.procs.start(2, WORKER)
        try:
            tid = late.tids[1]
            self.set_filter(str(tid))
            self.wait_for_rows(lambda rows: tid in [int(r[PID]) for r in rows], 'the late thread')
            self.row_element(tid).click()
            self.assertEqual(self.selected_keys(), [str(tid)])
            self.pointer_away()
            # The order changes under it (another column), the selection stays on the task.
            self.click_header('pid')
            self.pointer_away()
            self.wait_for_calls(2)
            self.assertEqual(self.selected_keys(), [str(tid)])
            self.assertIn('task=%d' % tid, self.browser.current_url)
        finally:
            late.stop()
        self.wait_for_calls(3)
        row = self.row_element(tid)
        self.assertEqual(row.get_attribute('aria-selected'), 'true')
        self.assertIn('ended', row.text)
        # And said so.
        self.assertIn('(PID %d) ended' % tid,
                      self.browser.find_element(By.ID, 'announce').get_attribute('textContent'))
        # Still there after more refreshes, until another row is selected.
        self.wait_for_calls(1)
        self.assertIn('ended', self.row_element(tid).text)
        other = self.worker.tids[4]
        self.set_filter(str(other))
        self.wait_for_rows(lambda rows: other in [int(r[PID]) for r in rows], 'another thread')
        self.row_element(other).click()
        self.pointer_away()
        self.set_filter(str(tid))
        self.wait_for_calls(1)
        self.assertNotIn(tid, [int(r[PID]) for r in self.rows()])

    def test_a_group_counts_its_threads_and_expands_in_place(self):
        self.browser.find_element(By.ID, 'group').click()
        self.set_filter(WORKER)
        key = 'g' + WORKER
        rows = self.wait_for_rows(
            lambda rows: any(r[2].endswith(WORKER) for r in rows), 'the worker group'
        )
        threads, states, command, cpu, core, trend, rss, shr = [
            r for r in rows if r[2].endswith(WORKER)
        ][0]
        self.assertEqual(int(threads), WORKER_THREADS - 1)
        self.assertEqual(states, '%d S' % (WORKER_THREADS - 1))
        # Memory is the largest member's, and the header says so on hover.
        rss_header = self.browser.find_element(By.CSS_SELECTOR, 'th[data-key="mem"] button')
        self.assertIn('largest member', rss_header.get_attribute('title'))
        group = self.row_element(key)
        self.assertEqual(group.get_attribute('aria-expanded'), 'false')
        group.find_element(By.CSS_SELECTOR, 'td.k-command').click()
        self.assertEqual(self.row_element(key).get_attribute('aria-expanded'), 'true')
        rows = self.rows()
        members = [r for r in rows[1:] if r[2] == WORKER]
        self.assertGreater(len(members), 10)
        self.assertTrue(all(int(r[0]) in self.worker.tids for r in members))
        self.assertIn('1 command', self.summary())
        self.assertIn('group=1', self.browser.current_url)
        # Collapsed again by a second click.
        self.row_element(key).find_element(By.CSS_SELECTOR, 'td.k-command').click()
        self.assertEqual(len(self.rows()), 1)
        # And by the keyboard on the selected group: right opens, left closes.
        self.assertEqual(self.selected_keys(), [key])
        ActionChains(self.browser).send_keys(Keys.ARROW_RIGHT).perform()
        self.assertEqual(self.row_element(key).get_attribute('aria-expanded'), 'true')
        self.assertGreater(len(self.rows()), 10)
        ActionChains(self.browser).send_keys(Keys.ARROW_LEFT).perform()
        self.assertEqual(self.row_element(key).get_attribute('aria-expanded'), 'false')

    def test_history_draws_sparklines_the_machine_chart_and_the_detail(self):
        Select(self.browser.find_element(By.ID, 'interval')).select_by_value('1')
        self.wait_for_calls(3)
        self.set_filter(WORKER)
        rows = self.wait_for_rows(lambda rows: len(self.worker_rows(rows)) >= 30, 'the worker rows')
        spark = self.browser.execute_script(
            "return document.querySelector('#rows tr.row td.k-history path').getAttribute('d');"
        )
        self.assertRegex(spark, r'^M[\d.]+ [\d.]+(L[\d.]+ [\d.]+){2,}')
        machine = self.path_of('#machine-chart path.cpu')
        self.assertRegex(machine, r'^M[\d.]+ [\d.]+(L[\d.]+ [\d.]+){2,}')
        labels = self.browser.execute_script(
            "return Array.from(document.querySelectorAll('#machine-chart text'),"
            " (t) => t.textContent);"
        )
        self.assertTrue(any(re.fullmatch(r'\d\d:\d\d(:\d\d)?', t) for t in labels), labels)
        tid = int(rows[0][PID])
        ActionChains(self.browser).double_click(self.row_element(tid)).perform()
        detail = self.browser.find_element(By.ID, 'detail')
        wait_until(detail.is_displayed, PATIENCE, 'the detail panel')
        self.assertEqual(
            self.browser.find_element(By.ID, 'detail-title').text, '%s · PID %d' % (WORKER, tid)
        )
        self.assertRegex(
            self.browser.find_element(By.ID, 'detail-state').text, r'^State S \(sleeping'
        )
        chart = self.browser.find_element(By.ID, 'detail-chart')
        self.assertRegex(self.path_of('#detail-chart path.cpu'), r'^M.*L')
        ActionChains(self.browser).move_to_element(chart).perform()
        hover = wait_until(
            lambda: self.browser.find_element(By.ID, 'detail-hover').text,
            PATIENCE,
            'a hovered value',
        )
        self.assertRegex(hover, r'^\d\d:\d\d:\d\d · CPU \d+\.\d % · RSS ')

        # A click on the machine chart shows the list as it was, plainly past.
        ActionChains(self.browser).move_to_element_with_offset(
            self.browser.find_element(By.ID, 'machine-chart'), 0, 0
        ).click().perform()
        past = self.browser.find_element(By.ID, 'past')
        wait_until(past.is_displayed, PATIENCE, 'the past view')
        self.assertRegex(past.text, r'The past: the list as it was at \d\d:\d\d:\d\d')
        self.assertIn('past answer', self.summary())
        # Sortable and filterable there too; one control goes back to live.
        self.click_header('pid')
        pids = [int(r[PID]) for r in self.rows()]
        self.assertTrue(pids and pids == sorted(pids))
        self.assertTrue(set(pids) <= set(self.worker.tids))
        self.browser.find_element(By.ID, 'live').click()
        self.assertFalse(past.is_displayed())
        self.assertIn('snapshot', self.summary())
        # The same by the keyboard: left steps back an answer, End is live again.
        chart = self.browser.find_element(By.ID, 'machine-chart')
        chart.send_keys(Keys.ARROW_LEFT)
        wait_until(past.is_displayed, PATIENCE, 'the past view by the keyboard')
        self.assertRegex(chart.get_attribute('aria-valuetext'), r'^the past at \d\d:\d\d:\d\d')
        chart.send_keys(Keys.END)
        self.assertFalse(past.is_displayed())
        self.assertTrue(chart.get_attribute('aria-valuetext').startswith('live'))
        # A pause is a gap in the line, not a line drawn across it.

        def cpu_line():
            return self.path_of('#machine-chart path.cpu')

        self.assertEqual(cpu_line().count('M'), 1)
        Select(self.browser.find_element(By.ID, 'interval')).select_by_value('0')
        # Paused once the call in flight has ended; resuming starts a new line.
        wait_until(
            lambda: self.browser.find_element(By.ID, 'paused').is_displayed(),
            PATIENCE,
            'the pause',
        )
        Select(self.browser.find_element(By.ID, 'interval')).select_by_value('1')
        self.wait_for_calls(2)
        self.assertEqual(cpu_line().count('M'), 2)

    def test_the_summary_counts_the_answer_shown_not_the_rows_kept(self):
        late = self.procs.start(40, WORKER)
        try:
            self.wait_for_calls(2)
        finally:
            late.stop()
        # The next answer lacks the 39 threads, which are still drawn, ended.
        self.wait_for_calls(1)
        last = [c for c in self.calls() if c['tasks'] is not None][-1]
        summary = self.summary()
        found = re.match(r'^(\d+) threads, (\d+) running, CPU (\d+\.\d) % of the machine', summary)
        self.assertIsNotNone(found, summary)
        self.assertEqual(
            (int(found.group(1)), int(found.group(2)), found.group(3)),
            (last['tasks'], last['running'], '%.1f' % (last['cpu'] / 10)),
        )

    def test_a_click_on_a_header_leaves_the_order_free(self):
        self.set_filter(WORKER)
        self.wait_for_rows(lambda rows: len(self.worker_rows(rows)) >= 30, 'the worker rows')
        header = self.browser.find_element(By.CSS_SELECTOR, 'th[data-key="pid"] button')
        # The pointer and the focus stay on the header after the clicks.
        ActionChains(self.browser).click(header).click(header).perform()
        self.assertEqual(self.sort_state('pid'), 'descending')
        late = self.procs.start(3, WORKER)
        try:
            self.wait_for_calls(2)
            self.assertFalse(self.browser.find_element(By.ID, 'held').is_displayed())
            pids = [int(r[PID]) for r in self.rows()]
            self.assertEqual(pids, sorted(pids, reverse=True))
            self.assertEqual(self.shown_count(), WORKER_THREADS - 1 + 2)
            if min(late.tids[1:]) > max(self.worker.tids):
                self.assertEqual(sorted(pids[:2]), sorted(late.tids[1:]))
        finally:
            late.stop()
            self.pointer_away()
            self.wait_for_calls(1)

    def test_the_past_stays_in_view_tinted_and_its_age_current(self):
        self.wait_for_calls(2)
        first_row = "return document.querySelector('#rows tr.row').getBoundingClientRect().top;"
        live_top = self.browser.execute_script(first_row)
        live_tint = self.browser.execute_script(
            "return getComputedStyle("
            "document.querySelector('#rows tr.row td.k-command')).backgroundColor;"
        )
        # A pause says so in the status bar and does not move the list.
        ActionChains(self.browser).send_keys('p').perform()
        self.assertRegex(self.browser.find_element(By.ID, 'paused').text, r'^paused · \d+ s old$')
        self.assertIn(
            'Paused', self.browser.find_element(By.ID, 'announce').get_attribute('textContent')
        )
        self.assertEqual(self.browser.execute_script(first_row), live_top)
        self.browser.find_element(By.ID, 'machine-chart').send_keys(Keys.ARROW_LEFT)
        past = self.browser.find_element(By.ID, 'past')
        wait_until(past.is_displayed, PATIENCE, 'the past view')
        self.assertEqual(self.browser.execute_script(first_row), live_top)
        self.assertNotEqual(
            self.browser.execute_script(
                "return getComputedStyle("
                "document.querySelector('#rows tr.row td.k-command')).backgroundColor;"
            ),
            live_tint,
        )
        text = past.text
        self.assertRegex(text, r'\(\d+ s ago\)')
        # Far down the list it is still in view, and its age moves on.
        self.browser.execute_script('window.scrollTo(0, 3000);')
        wait_until(lambda: past.text != text, PATIENCE, 'the age to move on')
        box = self.browser.execute_script(
            "const r = document.getElementById('past').getBoundingClientRect();"
            "return [r.top, r.bottom, innerHeight];"
        )
        self.assertGreaterEqual(box[0], 0)
        self.assertLessEqual(box[1], box[2])
        self.assertNotEqual(past.text, text)
        self.browser.find_element(By.ID, 'live').click()
        ActionChains(self.browser).send_keys('p').perform()

    def test_answers_asked_by_hand_while_paused_are_not_joined(self):
        Select(self.browser.find_element(By.ID, 'interval')).select_by_value('0')
        wait_until(
            lambda: self.browser.find_element(By.ID, 'now').get_attribute('aria-disabled')
            == 'false',
            PATIENCE,
            'the end of the call',
        )

        def runs():
            return self.path_of('#machine-chart path.cpu').count('M')

        before = runs()
        for _ in range(2):
            wait_until(
                lambda: self.browser.find_element(By.ID, 'now').get_attribute('aria-disabled')
                == 'false',
                PATIENCE,
                'the end of the call',
            )
            marks = self.call_marks()
            self.browser.find_element(By.ID, 'now').click()
            self.wait_for_calls(1, since=marks)
        self.assertEqual(runs(), before + 2)

    def test_the_machine_and_the_share_of_one_core(self):
        cpus = os.sysconf('SC_NPROCESSORS_ONLN')
        facts = wait_until(
            lambda: self.browser.find_element(By.ID, 'facts').text, PATIENCE, 'the facts'
        )
        self.assertTrue(facts.startswith(socket.gethostname() + ' · %d CPU' % cpus), facts)
        self.assertRegex(facts, r' · \d+\.\d GiB memory · up \d+')
        units = self.browser.execute_script(
            "return Array.from(document.querySelectorAll('th .unit'), (u) => u.textContent);"
        )
        self.assertEqual(units, ['of machine', 'of 1 core'])
        spinner = self.procs.start(2, WORKER, cpu=375)
        try:
            self.set_filter(WORKER)
            self.wait_for_calls(2)
            cells = self.browser.execute_script(
                "return Array.from(document.querySelectorAll('#rows tr.row'),"
                " (tr) => [tr.querySelector('.k-cpu').textContent,"
                " tr.querySelector('.k-core').textContent]);"
            )
            self.assertTrue(any(float(cpu) > 0 for cpu, _ in cells), cells)
            for cpu, core in cells:
                tenths = int(cpu.replace('.', ''))
                # To its real step: whole where the CPU count is a multiple of ten.
                whole, tenth = divmod(tenths * cpus, 10)
                self.assertEqual(core, str(whole) if cpus % 10 == 0 else '%d.%d' % (whole, tenth))
        finally:
            spinner.stop()
        # The machine at a glance: a line per CPU, then memory, swap and load.
        lines = wait_until(
            lambda: self.browser.execute_script(
                "return Array.from(document.querySelectorAll('#glance .g-line'),"
                " (l) => l.textContent);"
            ),
            PATIENCE,
            'the glance',
        )
        self.assertEqual(len(lines), cpus + 3, lines)
        self.assertRegex(lines[0], r'^CPU 0 \d+\.\d %$')
        self.assertRegex(lines[cpus], r'^Memory [\d.]+ [KMG]iB used, [\d.]+ [KMG]iB available of ')
        self.assertRegex(lines[-1], r'^Load \d+\.\d\d \d+\.\d\d \d+\.\d\d \(1, 5, 15 min\)$')

    def test_the_detail_panel_fits_every_width(self):
        tid = self.worker.tids[3]
        self.set_filter(str(tid))
        self.wait_for_rows(lambda rows: tid in [int(r[PID]) for r in rows], 'the worker thread')
        try:
            for width, beside in [(1280, True), (860, False), (400, False)]:
                with self.subTest(width=width):
                    self.browser.execute_cdp_cmd(
                        'Emulation.setDeviceMetricsOverride',
                        {'width': width, 'height': 700, 'deviceScaleFactor': 1, 'mobile': False},
                    )
                    self.next_frame()
                    self.row_element(tid).click()
                    ActionChains(self.browser).send_keys(Keys.ENTER).perform()
                    detail = self.browser.find_element(By.ID, 'detail')
                    wait_until(detail.is_displayed, PATIENCE, 'the detail panel')
                    box = self.browser.execute_script(
                        "const r = document.getElementById('detail').getBoundingClientRect();"
                        "const c = document.querySelector('th[data-key=\"command\"]')"
                        ".getBoundingClientRect();"
                        "return { top: r.top, bottom: r.bottom, left: r.left, right: r.right,"
                        " width: innerWidth,"
                        " height: innerHeight, command: c.width,"
                        " inside: document.getElementById('detail')"
                        ".contains(document.activeElement) };"
                    )
                    self.assertGreaterEqual(box['top'], 0, box)
                    self.assertLess(box['top'], box['height'], box)
                    self.assertLessEqual(box['right'], box['width'], box)
                    self.assertGreaterEqual(box['left'], 0, box)
                    self.assertGreaterEqual(box['command'], 100, box)
                    self.assertEqual(
                        self.browser.find_element(By.ID, 'detail-title').text,
                        '%s · PID %d' % (WORKER, tid),
                    )
                    # Beside the list the focus stays on the row; over it, it moves in.
                    self.assertEqual(box['inside'], not beside, box)
                    self.assertIn('detail=1', self.browser.current_url)
                    # Esc closes it from the row or from the panel, the focus back on the row.
                    ActionChains(self.browser).send_keys(Keys.ESCAPE).perform()
                    wait_until(lambda: not detail.is_displayed(), PATIENCE, 'the panel to close')
                    self.assertEqual(
                        self.browser.switch_to.active_element.get_attribute('data-key'), str(tid)
                    )
        finally:
            self.browser.execute_cdp_cmd('Emulation.clearDeviceMetricsOverride', {})

    def test_the_charts_are_named_with_their_values_and_read_by_the_keyboard(self):
        self.wait_for_calls(2)
        label = self.browser.find_element(By.ID, 'machine-chart').get_attribute('aria-label')
        self.assertRegex(label, r'now CPU \d+\.\d % of the machine, \d+ threads running')
        tid = self.worker.tids[2]
        self.set_filter(str(tid))
        self.wait_for_rows(lambda rows: tid in [int(r[PID]) for r in rows], 'the worker thread')
        ActionChains(self.browser).double_click(self.row_element(tid)).perform()
        chart = self.browser.find_element(By.ID, 'detail-chart')
        wait_until(chart.is_displayed, PATIENCE, 'the detail chart')
        self.assertIn('%s · PID %d' % (WORKER, tid), chart.get_attribute('aria-label'))
        chart.send_keys(Keys.ARROW_LEFT)
        self.assertRegex(
            self.browser.find_element(By.ID, 'detail-hover').text,
            r'^\d\d:\d\d:\d\d · (CPU \d+\.\d % · RSS |not in this answer)',
        )
        # A legend names both lines, and RSS is not drawn as threads running are.
        keys = self.browser.execute_script(
            "return Array.from(document.querySelectorAll('#detail-chart text'),"
            " (t) => t.textContent);"
        )
        self.assertIn('RSS (MiB)', keys)
        styles = self.browser.execute_script(
            "const style = (q) => { const s = getComputedStyle(document.querySelector(q));"
            " return [s.stroke, s.strokeDasharray]; };"
            "return [style('#detail-chart path.rss'), style('#machine-chart path.run')];"
        )
        self.assertNotEqual(styles[0][0], styles[1][0])
        self.assertNotEqual(styles[0][1], styles[1][1])
        # The selection shows by more than a faint background when the focus is elsewhere.
        self.pointer_away()
        shadow = self.browser.execute_script(
            "return getComputedStyle("
            "document.querySelector('#rows tr[aria-selected=\"true\"] td')).boxShadow;"
        )
        self.assertIn('inset', shadow)

    def test_the_busy_dot_keeps_still_for_reduced_motion(self):
        animation = (
            "return getComputedStyle(document.getElementById('busy'), '::before').animationName;"
        )
        self.assertEqual(self.browser.execute_script(animation), 'pulse')
        self.browser.execute_cdp_cmd(
            'Emulation.setEmulatedMedia',
            {'features': [{'name': 'prefers-reduced-motion', 'value': 'reduce'}]},
        )
        try:
            self.assertEqual(self.browser.execute_script(animation), 'none')
        finally:
            self.browser.execute_cdp_cmd('Emulation.setEmulatedMedia', {'features': []})

    def test_view_changes_are_history_entries_and_groups_open_in_the_fragment(self):
        self.click_header('pid')
        self.browser.find_element(By.ID, 'group').click()
        self.set_filter(WORKER)
        group = self.wait_for_rows(lambda rows: len(rows) == 1, 'the worker group')
        self.assertTrue(group[0][2].endswith(WORKER))
        self.row_element('g' + WORKER).find_element(By.CSS_SELECTOR, 'td.k-command').click()
        self.assertIn('expand=' + WORKER, self.browser.current_url)
        url = self.browser.current_url
        # Back undoes one change at a time: the expanded group, the filter
        # (typed as one), the grouping, then the sort.
        steps = [
            (
                'the group folded',
                lambda: self.row_element('g' + WORKER).get_attribute('aria-expanded') == 'false',
            ),
            (
                'no filter',
                lambda: self.browser.find_element(By.ID, 'filter').get_attribute('value') == '',
            ),
            (
                'no grouping',
                lambda: not self.browser.find_element(By.ID, 'group').is_selected()
                and self.sort_state('pid') == 'ascending',
            ),
            ('the first order', lambda: self.sort_state('cpu') == 'descending'),
        ]
        for name, condition in steps:
            self.browser.back()
            wait_until(condition, PATIENCE, 'Back to ' + name)
        # The address opens the groups it names.
        self.open_page(url[url.index('#'):])
        self.assertEqual(self.row_element('g' + WORKER).get_attribute('aria-expanded'), 'true')

    def test_hostile_names_render_literally(self):
        cases = [
            (
                'markup as an executable name',
                str(self.hostile_exe.pid),
                self.hostile_exe.pid,
                HOSTILE_EXE,
            ),
            (
                'markup as a thread name',
                str(self.hostile_thread.tids[1]),
                self.hostile_thread.tids[1],
                HOSTILE_THREAD.decode(),
            ),
        ]
        for name, text, tid, shown in cases:
            with self.subTest(name):
                self.set_filter(text)
                rows = self.wait_for_rows(
                    lambda rows: any(int(r[PID]) == tid for r in rows), 'task %d' % tid
                )
                self.assertEqual([r[COMMAND] for r in rows if int(r[PID]) == tid], [shown])
                cell = self.row_element(tid).find_element(By.CSS_SELECTOR, 'td.k-command')
                self.assertEqual(cell.text, shown)
                self.assertEqual(cell.find_elements(By.XPATH, './*'), [])
                # The detail panel shows it as text too.
                ActionChains(self.browser).double_click(self.row_element(tid)).perform()
                title = self.browser.find_element(By.ID, 'detail-title')
                # The panel may still show the last task until the click is handled.
                expected = '%s · PID %d' % (shown, tid)
                wait_until(
                    lambda: title.text == expected, PATIENCE, 'the detail of task %d' % tid
                )  # noqa: B023
                self.assertEqual(title.find_elements(By.XPATH, './*'), [])
        self.set_filter(HOSTILE_EXE)
        self.wait_for_rows(
            lambda rows: [r[COMMAND] for r in rows] == [HOSTILE_EXE], 'the filtered markup name'
        )
        # As a group row.
        self.browser.find_element(By.ID, 'group').click()
        rows = self.wait_for_rows(lambda rows: len(rows) == 1, 'the markup group')
        self.assertEqual(rows[0][2], '\u25B8 ' + HOSTILE_EXE)
        self.assertEqual(self.browser.execute_script('return document.images.length;'), 0)
        self.assertEqual(
            self.browser.execute_script('return document.querySelectorAll("#rows b").length;'), 0
        )
        self.assertEqual(self.browser.title, 'Processes: threads')

    def test_copy_and_csv_keep_names_inert(self):
        self.browser.execute_script(CAPTURE_EXPORTS)
        pids = {t for c in self.formulas for t in c.tids[1:]}
        self.set_filter('')
        for name in FORMULAS:
            with self.subTest(name):
                self.set_filter(name)
                self.wait_for_rows(
                    lambda rows: rows and all(r[COMMAND] == name for r in rows), name
                )
                self.browser.find_element(By.ID, 'copy').click()
                self.browser.find_element(By.ID, 'csv').click()
                copied = wait_until(
                    lambda: self.browser.execute_script('return window.kelpCopied.pop();'),
                    PATIENCE,
                    'copy',
                )
                lines = copied.rstrip('\n').split('\n')
                self.assertEqual(lines[0].split('\t')[:3], ['PID', 'State', 'Command'])
                self.assertEqual(len(lines), 2)
                self.assertEqual(lines[1].split('\t')[2], "'" + name)
                self.assertIn(int(lines[1].split('\t')[0]), pids)
                csv = wait_until(
                    lambda: self.browser.execute_script(
                        'const f = window.kelpFiles[window.kelpFiles.length - 1];'
                        'return f && f.text !== null && f.name ? f : null;'
                    ),
                    PATIENCE,
                    'the CSV',
                )
                self.assertEqual(csv['name'], 'threads.csv')
                row = csv['text'].split('\r\n')[1]
                self.assertIn(",'" + name + ',', row.replace('"', ''))
        # The markup name in the copied text is those characters.
        self.set_filter(HOSTILE_EXE)
        self.wait_for_rows(
            lambda rows: [r[COMMAND] for r in rows] == [HOSTILE_EXE], 'the markup name'
        )
        self.browser.find_element(By.ID, 'copy').click()
        copied = wait_until(
            lambda: self.browser.execute_script('return window.kelpCopied.pop();'), PATIENCE, 'copy'
        )
        self.assertIn('\t' + HOSTILE_EXE + '\t', copied)
        # The CSV starts with a byte-order mark.
        self.assertEqual(csv['head'], [0xEF, 0xBB, 0xBF])
        # JSON: the rows shown, names as they are.
        self.browser.find_element(By.ID, 'json').click()
        answer = wait_until(
            lambda: self.browser.execute_script(
                'const f = window.kelpFiles[window.kelpFiles.length - 1];'
                'return f && f.text !== null && f.name === "threads.json" ? f.text : null;'
            ),
            PATIENCE,
            'the JSON',
        )
        shown = json.loads(answer)
        self.assertEqual(shown['answer'], 'live')
        self.assertEqual(shown['filter'], HOSTILE_EXE)
        self.assertEqual(
            [(r['pid'], r['command']) for r in shown['rows']], [(self.hostile_exe.pid, HOSTILE_EXE)]
        )

    def test_the_view_lives_in_the_address(self):
        self.click_header('mem')
        self.browser.find_element(By.ID, 'group').click()
        self.set_filter('a b&c=%#')
        Select(self.browser.find_element(By.ID, 'interval')).select_by_value('5')
        url = self.browser.current_url
        self.assertNotIn('token', url)
        self.assertNotIn(self.server.token, url)
        self.open_page(url[url.index('#'):])
        self.assertEqual(
            self.browser.find_element(By.ID, 'filter').get_attribute('value'), 'a b&c=%#'
        )
        self.assertTrue(self.browser.find_element(By.ID, 'group').is_selected())
        self.assertEqual(self.sort_state('mem'), 'descending')
        self.assertEqual(
            Select(
                self.browser.find_element(By.ID, 'interval')
            ).first_selected_option.get_attribute('value'),
            '5',
        )
        # A malformed fragment falls back to the default view.
        self.open_page('#sort=%zz&interval=7&group=yes')
        self.assertEqual(self.sort_state('cpu'), 'descending')
        self.assertFalse(self.browser.find_element(By.ID, 'group').is_selected())

    def test_the_keyboard_alone_works_the_page(self):
        body = self.browser.find_element(By.TAG_NAME, 'body')
        actions = lambda *keys: ActionChains(self.browser).send_keys(*keys).perform()  # noqa: E731
        body.click()
        actions('/')
        self.assertEqual(self.browser.switch_to.active_element.get_attribute('id'), 'filter')
        actions(WORKER)
        self.wait_for_rows(
            lambda rows: rows and all(r[COMMAND] == WORKER for r in rows), 'the workers'
        )
        # Tab walks every control with a visible focus ring, and reaches the list.
        seen = []
        for _ in range(30):
            actions(Keys.TAB)
            focused = self.browser.switch_to.active_element
            outline = self.browser.execute_script(
                'const s = getComputedStyle(arguments[0]);'
                ' return [s.outlineStyle, s.outlineWidth];',
                focused,
            )
            self.assertNotEqual(outline[0], 'none', focused.get_attribute('outerHTML')[:80])
            seen.append(
                focused.get_attribute('id')
                or focused.tag_name + ':' + (focused.get_attribute('data-key') or '')
            )
            if focused.tag_name == 'tr':
                break
        for control in ('interval', 'pause', 'now', 'group', 'unsort', 'copy', 'csv', 'json'):
            self.assertIn(control, seen)
        self.assertTrue(seen[-1].startswith('tr:'), seen)
        actions(Keys.ARROW_DOWN)
        first = self.selected_keys()
        actions(Keys.ARROW_DOWN)
        second = self.selected_keys()
        self.assertEqual(len(second), 1)
        self.assertNotEqual(first, second)
        actions(Keys.PAGE_DOWN)
        after_page = self.selected_keys()
        order = [r[PID] for r in self.rows()]
        self.assertGreater(order.index(after_page[0]), order.index(second[0]) + 5)
        actions(Keys.ENTER)
        wait_until(
            self.browser.find_element(By.ID, 'detail').is_displayed, PATIENCE, 'the detail panel'
        )
        self.assertIn('PID ' + after_page[0], self.browser.find_element(By.ID, 'detail-title').text)
        # p pauses and says how old the list is; p again resumes.
        actions('p')
        banner = self.browser.find_element(By.ID, 'paused')
        self.assertRegex(banner.text, r'^paused · \d+ s old$')
        self.assertEqual(
            Select(
                self.browser.find_element(By.ID, 'interval')
            ).first_selected_option.get_attribute('value'),
            '0',
        )
        actions('p')
        self.assertFalse(banner.is_displayed())
        # Esc in the filter clears it.
        actions('/')
        actions(Keys.ESCAPE)
        self.assertEqual(self.browser.find_element(By.ID, 'filter').get_attribute('value'), '')

    def test_narrow_and_zoomed_screens_keep_command_and_cpu(self):
        # 320 CSS px: a phone, and a 1280 px window at 400 % zoom.
        cases = [
            ('phone', 320, 640, 2, True),
            ('400 % zoom', 320, 179, 4, False),
            ('200 % zoom', 640, 430, 2, False),
        ]
        try:
            for name, width, height, scale, mobile in cases:
                with self.subTest(name):
                    self.browser.execute_cdp_cmd(
                        'Emulation.setDeviceMetricsOverride',
                        {
                            'width': width,
                            'height': height,
                            'deviceScaleFactor': scale,
                            'mobile': mobile,
                        },
                    )
                    self.open_page()
                    self.wait_for_rows(lambda rows: len(rows) > 3, 'rows')
                    geometry = self.browser.execute_script(
                        """
                        const head = (key) => {
                          const th = document.querySelector('th[data-key="' + key + '"]');
                          return th ? th.getBoundingClientRect().right : null; };
                        return { width: innerWidth, scroll: document.documentElement.scrollWidth,
                                 command: head('command'), cpu: head('cpu'),
                                 shr: head('mem_shared'),
                                 pageHeight: document.documentElement.scrollHeight };"""
                    )
                    self.assertEqual(geometry['width'], width)
                    self.assertLessEqual(geometry['scroll'], width)
                    self.assertIsNotNone(geometry['command'])
                    self.assertIsNotNone(geometry['cpu'])
                    self.assertLessEqual(geometry['cpu'], width)
                    if width == 320:
                        self.assertIsNone(geometry['shr'])
                    # The page scrolls as a whole: far more rows than fit one screen.
                    self.assertGreater(geometry['pageHeight'], 3 * height)
                    # The first rows are in view without scrolling.
                    first = self.browser.execute_script(
                        "return document.querySelector('#rows tr.row')"
                        ".getBoundingClientRect().bottom;"
                    )
                    self.assertLess(first, height)
        finally:
            self.browser.execute_cdp_cmd('Emulation.clearDeviceMetricsOverride', {})


class ScriptedPageTest(PageCase):
    """The page against the scripted module: the test chooses each answer's
    rows and how long it takes, so the machine's tasks and load decide
    nothing."""

    # An answer slower than a poll of the page's indicator, quicker than
    # the shortest interval.
    SLOW_MS = 700

    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.mkdtemp(prefix='kelp-page-scripted-')
        cls.addClassCleanup(shutil.rmtree, cls.temp, ignore_errors=True)
        cls.answers = ScriptedList(cls.temp)
        cls.answers.answer(cls.steady_rows(), delay_ms=cls.SLOW_MS)
        cls.start(module=PATHS.scripted_module, env=cls.answers.env())

    @staticmethod
    def steady_rows():
        return [task(1, 'init'), task(200, 'kelp-scripted', 'R', cpu=250)]

    def setUp(self):
        self.answers.answer(self.steady_rows(), delay_ms=self.SLOW_MS)
        self.reset()

    def test_calls_never_overlap_and_a_pause_stops_them(self):
        Select(self.browser.find_element(By.ID, 'interval')).select_by_value('3')
        busy_seen = wait_until(
            lambda: self.browser.find_element(By.ID, 'busy').is_displayed(),
            PATIENCE,
            'the in-flight indicator',
        )
        self.assertTrue(busy_seen)
        # Asking for a refresh while a call is in flight starts none. (When
        # the loop's next call is due is its schedule's, checked in Node.)
        self.browser.execute_script(
            "for (let i = 0; i < 5; i++) {"
            " if (!document.getElementById('busy').hidden)"
            " document.getElementById('now').click(); }"
        )
        self.wait_for_calls(3)
        calls = sorted(self.calls(), key=lambda c: c['start'])
        self.assertGreaterEqual(len(calls), 3)
        for earlier, later in zip(calls, calls[1:]):
            self.assertIsNotNone(earlier['end'], 'a call started before the last one ended')
            self.assertGreaterEqual(
                later['start'], earlier['end'], 'a call started before the last one ended'
            )
        # The page says the spacing it had.
        self.assertRegex(self.summary(), r' · every \d+\.\d s$')
        # Paused: the page says so once the call in flight ends.
        Select(self.browser.find_element(By.ID, 'interval')).select_by_value('0')
        wait_until(
            lambda: not self.browser.find_element(By.ID, 'busy').is_displayed(),
            PATIENCE,
            'the end of the call',
        )
        self.assertTrue(self.browser.find_element(By.ID, 'paused').is_displayed())

    def test_a_hidden_tab_stops_polling_and_catches_up_when_shown(self):
        Select(self.browser.find_element(By.ID, 'interval')).select_by_value('1')
        self.wait_for_calls(1)
        # The tab as the browser hides it: its visibility state, then the event.
        self.browser.execute_script(
            "window.kelpVisibility = 'hidden';"
            "Object.defineProperty(document, 'visibilityState',"
            " { configurable: true, get: () => window.kelpVisibility });"
            "Object.defineProperty(document, 'hidden',"
            " { configurable: true, get: () => window.kelpVisibility === 'hidden' });"
            "document.dispatchEvent(new Event('visibilitychange'));"
        )
        wait_until(
            lambda: not self.browser.find_element(By.ID, 'busy').is_displayed(),
            PATIENCE,
            'the end of the call in flight',
        )
        count = len(self.calls())
        last = max(c['start'] for c in self.calls())
        # Two intervals pass on the page's own clock with no call.
        wait_until(
            lambda: self.browser.execute_script('return performance.now();') > last + 2000,
            PATIENCE,
            'two intervals hidden',
        )
        self.assertEqual(len(self.calls()), count)
        # Shown again, the overdue answer is asked for (at once: the
        # schedule's, checked in Node).
        shown = self.browser.execute_script(
            "window.kelpVisibility = 'visible';"
            " document.dispatchEvent(new Event('visibilitychange'));"
            "return performance.now();"
        )
        self.wait_for_calls(1)
        self.assertTrue([c['start'] for c in self.calls() if c['start'] >= shown])

    def test_an_ended_task_is_struck_out_once_and_a_reused_id_is_a_new_task(self):
        Select(self.browser.find_element(By.ID, 'interval')).select_by_value('1')
        self.set_filter('kelp-')

        def shown(rows):
            return [(int(r[PID]), r[COMMAND]) for r in rows]

        steps = [
            (
                'both tasks',
                [task(300, 'kelp-a'), task(301, 'kelp-b')],
                [(300, 'kelp-a'), (301, 'kelp-b')],
            ),
            (
                'the end struck out',
                [task(301, 'kelp-b')],
                [(300, 'ended \u00b7 kelp-a'), (301, 'kelp-b')],
            ),
            ('the ended row gone', [task(301, 'kelp-b')], [(301, 'kelp-b')]),
            (
                'the id reused by another task',
                [task(300, 'kelp-c'), task(301, 'kelp-b')],
                [(300, 'kelp-c'), (301, 'kelp-b')],
            ),
        ]
        self.click_header('pid')
        for name, answer, expected in steps:
            with self.subTest(name):
                # Slow answers: the rows drawn stay a while before the next.
                self.answers.answer(answer, delay_ms=2000)
                rows = self.wait_for_rows(lambda rows: shown(rows) == expected, name)  # noqa: B023
                self.assertEqual(shown(rows), expected)
        # The reused id starts a series of its own: it is marked new.
        self.assertIn('new', self.row_element(300).get_attribute('class').split())

    def test_held_rows_stay_in_order_and_an_ended_one_leaves_with_the_next_answer(self):
        Select(self.browser.find_element(By.ID, 'interval')).select_by_value('1')
        self.set_filter('kelp-h')
        rows = [task(400 + i, 'kelp-h%d' % i, 'R', cpu=100 - i) for i in range(6)]
        self.answers.answer(rows, delay_ms=300)
        self.wait_for_rows(lambda r: len(r) == 6, 'the six rows')
        self.pointer_away()
        ActionChains(self.browser).move_to_element(self.row_element(403)).perform()
        held = self.browser.find_element(By.ID, 'held')
        wait_until(held.is_displayed, PATIENCE, 'the held order')

        def shown(drawn):
            return [(int(r[PID]), r[COMMAND].startswith('ended')) for r in drawn]

        # Two end and the rest swap their CPU order: nothing moves, the two
        # are struck out for this answer only, and leave with the next.
        kept = [task(405, 'kelp-h5', 'R', cpu=99), task(404, 'kelp-h4', 'R', cpu=98),
                task(403, 'kelp-h3', 'R', cpu=97), task(400, 'kelp-h0', 'R', cpu=1)]
        for name, want in [
            ('struck out', [(400, False), (401, True), (402, True), (403, False), (404, False),
                            (405, False)]),
            ('gone, the order kept', [(400, False), (403, False), (404, False), (405, False)]),
        ]:
            with self.subTest(name):
                self.answers.answer(kept, delay_ms=300)
                self.wait_for_rows(lambda r: shown(r) == want, name)  # noqa: B023
        self.assertTrue(held.is_displayed())
        self.pointer_away()

    def test_the_keyboard_keeps_its_row_through_the_detail_a_sort_and_the_header(self):
        self.browser.execute_cdp_cmd(
            'Emulation.setDeviceMetricsOverride',
            {'width': 1000, 'height': 800, 'deviceScaleFactor': 1, 'mobile': False},
        )
        try:
            self.keep_the_row_at_1000_px()
        finally:
            self.browser.execute_cdp_cmd('Emulation.clearDeviceMetricsOverride', {})
            self.pointer_away()

    def keep_the_row_at_1000_px(self):
        many = [task(1000 + i, 'kelp-k%04d' % i, cpu=3000 - i) for i in range(3000)]
        self.answers.answer(many)
        self.open_page('#interval=1')
        self.wait_for_rows(lambda r: r and int(r[0][PID]) == 1000, 'the long list')
        target = 1010
        self.row_element(target).click()
        # Enter opens the detail beside the list; the focus stays on the row.
        ActionChains(self.browser).send_keys(Keys.ENTER).perform()
        wait_until(self.browser.find_element(By.ID, 'detail').is_displayed, PATIENCE, 'the panel')
        active = self.browser.switch_to.active_element
        self.assertEqual(active.get_attribute('data-key'), str(target))
        # At 1000 px beside the panel the command keeps 20 characters.
        width = self.browser.execute_script(
            "const c = document.querySelector('#rows tr.row td.k-command');"
            "const ctx = document.createElement('canvas').getContext('2d');"
            "ctx.font = getComputedStyle(c).font;"
            "return (c.clientWidth - 16) / ctx.measureText('kelp-k0000-abcdefghij').width;"
        )
        self.assertGreaterEqual(width, 1.0)
        ActionChains(self.browser).send_keys(Keys.ESCAPE).perform()
        # A sort by command, descending, puts the row near the bottom: it is
        # brought into view and keeps the focus.
        self.browser.find_element(By.CSS_SELECTOR, 'th[data-key="command"] button').click()
        self.browser.find_element(By.CSS_SELECTOR, 'th[data-key="command"] button').click()
        place = self.browser.execute_script(
            "const tr = document.querySelector('#rows tr[data-key=\"%d\"]');"
            "return tr ? [tr.getBoundingClientRect().top, innerHeight] : null;" % target
        )
        self.assertIsNotNone(place)
        self.assertTrue(0 <= place[0] < place[1], place)
        # From a header, Arrow Down goes to the selected row.
        self.browser.find_element(By.CSS_SELECTOR, 'th[data-key="pid"] button').send_keys(
            Keys.ARROW_DOWN
        )
        self.assertEqual(
            self.browser.switch_to.active_element.get_attribute('data-key'), str(target)
        )
        self.assertEqual(
            self.browser.find_element(By.ID, 'list').get_attribute('aria-busy'), 'false'
        )

    def test_the_list_is_busy_only_while_drawn_and_the_groups_are_a_tree(self):
        Select(self.browser.find_element(By.ID, 'interval')).select_by_value('1')
        busy = wait_until(
            lambda: self.browser.find_element(By.ID, 'busy').is_displayed(), PATIENCE, 'a call'
        )
        self.assertTrue(busy)
        self.assertEqual(
            self.browser.find_element(By.ID, 'list').get_attribute('aria-busy'), 'false'
        )
        self.assertEqual(self.browser.find_element(By.ID, 'list').get_attribute('role'), 'grid')
        self.answers.answer([task(500, 'kelp-g', 'R', cpu=10), task(501, 'kelp-g', cpu=5)])
        self.open_page('#group=1&interval=1&expand=kelp-g')
        self.wait_for_rows(lambda r: len(r) >= 3, 'the group and its threads')
        levels = self.browser.execute_script(
            "return [document.getElementById('list').getAttribute('role'),"
            " ...Array.from(document.querySelectorAll('#rows tr.row'),"
            " (tr) => [tr.getAttribute('aria-level'), tr.getAttribute('aria-expanded')])];"
        )
        self.assertEqual(levels[0], 'treegrid')
        self.assertIn(['1', 'true'], levels[1:])
        self.assertIn(['2', None], levels[1:])

    def test_axe_finds_no_violation_at_any_width_or_view(self):
        if not axe_installed():
            self.skipTest('axe-core is not installed (scripts/setup --browser could not reach the'
                          ' npm registry): the page\'s accessibility is NOT checked in this run')
        script = axe_script()
        rows = [task(1, 'init'), task(200, 'kelp-scripted', 'R', cpu=250),
                task(201, 'kelp-scripted', cpu=3), task(202, '<b>kelp</b>\u202e', 'D', cpu=1),
                task(203, 'kelp-z', 'Z')]
        self.answers.answer(rows)
        found = []
        try:
            for width in (1920, 1280, 1000, 768, 390, 320):
                self.browser.execute_cdp_cmd(
                    'Emulation.setDeviceMetricsOverride',
                    {'width': width, 'height': 800, 'deviceScaleFactor': 1, 'mobile': width < 500},
                )
                for view, fragment, dark in [
                    ('live', '#interval=1', False),
                    ('dark', '#interval=1', True),
                    ('grouped', '#interval=1&group=1&expand=kelp-scripted', False),
                    ('detail', '#interval=1&task=200&detail=1', False),
                    ('past', '#interval=0', False),
                ]:
                    self.browser.execute_cdp_cmd('Emulation.setEmulatedMedia', {'features': [
                        {'name': 'prefers-color-scheme', 'value': 'dark' if dark else 'light'}]})
                    self.open_page(fragment)
                    if view == 'past':
                        # On a phone the button is folded away with the controls.
                        self.browser.execute_script("document.getElementById('now').click();")
                        wait_until(lambda: self.browser.execute_script(
                            "return Number(document.getElementById('machine-chart')"
                            ".getAttribute('aria-valuemax')) >= 1;"), PATIENCE, 'two answers')
                        self.browser.find_element(By.ID, 'machine-chart').send_keys(Keys.ARROW_LEFT)
                        wait_until(self.browser.find_element(By.ID, 'past').is_displayed,
                                   PATIENCE, 'the past')
                    found += ['%d px, %s: %s' % (width, view, v)
                              for v in violations(self.browser, script)]
        finally:
            self.browser.execute_cdp_cmd('Emulation.clearDeviceMetricsOverride', {})
            self.browser.execute_cdp_cmd('Emulation.setEmulatedMedia', {'features': []})
        self.assertEqual(found, [])


class PageErrorTest(PageCase):
    """The page against a server that refuses its token and one that stops,
    each listing a few scripted tasks."""

    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.mkdtemp(prefix='kelp-page-stop-')
        cls.addClassCleanup(shutil.rmtree, cls.temp, ignore_errors=True)
        cls.answers = ScriptedList(cls.temp)
        cls.answers.answer([task(1, 'init'), task(200, 'kelp-scripted', 'R', cpu=250)])
        cls.start(module=PATHS.scripted_module, env=cls.answers.env())

    def test_an_error_envelope_shows_its_code(self):
        # A server whose only module serves another API answers "no such api".
        other = server(module=PATHS.other_module)
        try:
            self.browser.get(other.address)
            message = wait_until(self.problem, PATIENCE, 'the error envelope')
            self.assertEqual(message, 'The server answered with error 102 (no such API).')
            self.assertEqual(self.rows(), [])
        finally:
            other.stop()

    def test_a_refused_token_stops_polling_and_says_what_to_do(self):
        self.browser.get(self.server.base + '#interval=1')
        self.browser.execute_script("sessionStorage.clear();")
        self.browser.get(self.server.base + '?token=not-the-token#interval=1')
        self.browser.execute_script(RECORD_CALLS)
        wait_until(lambda: 'HTTP 401' in self.problem(), PATIENCE, 'the refused token')
        # Nothing asks again: not a new interval, not a refresh by hand. (That
        # the loop sets no timer once refused is its schedule's, checked in
        # Node.) A call would have started within the click.
        Select(self.browser.find_element(By.ID, 'interval')).select_by_value('1')
        self.assertEqual(self.browser.find_element(By.ID, 'now').get_attribute('aria-disabled'),
                         'true')
        self.browser.find_element(By.ID, 'now').click()
        self.assertEqual(self.calls(), [])
        self.assertEqual(self.rows(), [])
        message = self.problem()
        self.assertIn('stopped asking', message)
        self.assertIn('Open the address that kelp-webd printed', message)

    def test_a_token_can_be_pasted_and_never_goes_in_the_address(self):
        self.browser.get(self.server.base)
        self.browser.execute_script("sessionStorage.clear();")
        self.browser.get('about:blank')
        self.browser.get(self.server.base + '#interval=1')
        self.assertIn('No access token', wait_until(self.problem, PATIENCE, 'the missing token'))
        field = self.browser.find_element(By.ID, 'token')
        field.send_keys(self.server.token, Keys.ENTER)
        wait_until(lambda: 'snapshot' in self.summary(), PATIENCE, 'the list')
        self.assertEqual(self.problem(), '')
        self.assertNotIn(self.server.token, self.browser.current_url)
        self.assertFalse(self.browser.find_element(By.ID, 'token-form').is_displayed())
        # Kept for the tab: a reload works without it.
        self.browser.refresh()
        wait_until(lambda: 'snapshot' in self.summary(), PATIENCE, 'the list after a reload')

    def test_a_malformed_token_in_the_address_is_said_so(self):
        self.browser.get(self.server.base + '?token=abc%0Adef')
        message = wait_until(self.problem, PATIENCE, 'the malformed token')
        self.assertIn('malformed', message)
        self.assertNotIn('Lost the connection', message)
        self.assertNotIn('token', self.browser.current_url)

    def test_a_stopped_server_shows_plainly_and_keeps_the_list(self):
        self.browser.get(self.server.address)
        wait_until(lambda: 'snapshot' in self.summary(), PATIENCE, 'the first list')
        self.assertEqual(self.problem(), '')
        Select(self.browser.find_element(By.ID, 'interval')).select_by_value('1')
        self.server.stop()
        # An answer to a call in flight at the stop may still be drawn, before the loss is.
        message = wait_until(self.problem, PATIENCE, 'the lost connection')
        listed = self.rows()
        self.assertGreater(len(listed), 0)
        self.assertIn('Lost the connection', message)
        self.assertRegex(message, r'The list below is the one from \d\d:\d\d:\d\d\.')
        self.assertEqual(self.rows(), listed)
        self.assertIn('stale', self.browser.find_element(By.ID, 'list').get_attribute('class'))
        # The same problem at every poll is written once: a live region
        # speaks only when its text changes.
        self.browser.execute_script(
            "window.kelpChanges = 0; new MutationObserver(() => { window.kelpChanges += 1; })"
            ".observe(document.getElementById('problem'),"
            " { childList: true, characterData: true, subtree: true });"
        )
        self.wait_for_calls(2)
        self.assertEqual(self.browser.execute_script('return window.kelpChanges;'), 0)
        self.assertEqual(self.rows(), listed)

        # The same server back on the same port with the same token: the
        # page carries on by itself.
        # kelp-webd refuses a token file that others can read.
        token_file = os.path.join(self.temp, 'token')
        with open(os.open(token_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), 'w') as f:
            f.write(self.server.token)
        type(self).server = server(
            '127.0.0.1:%d' % self.server.port,
            token_file,
            module=PATHS.scripted_module,
            env=self.answers.env(),
        )
        wait_until(lambda: self.problem() == '', PATIENCE, 'the list again')
        self.assertNotIn('stale', self.browser.find_element(By.ID, 'list').get_attribute('class'))


class FirstLineTest(unittest.TestCase):
    """A process that never says it is ready fails its caller in seconds."""

    def test_the_first_line_is_read_with_a_deadline(self):
        cases = [
            ('silent', ['/bin/sleep', '30'], 'printed no first line'),
            ('ends first', ['/bin/true'], 'ended before its first line'),
            ('a line', ['/bin/echo', 'ready 1'], None),
        ]
        for name, command, error in cases:
            with self.subTest(name):
                process = subprocess.Popen(command, stdout=subprocess.PIPE)
                try:
                    started = time.monotonic()
                    if error is None:
                        self.assertEqual(read_first_line(process, name, timeout=5), 'ready 1\n')
                    else:
                        with self.assertRaisesRegex(RuntimeError, error):
                            read_first_line(process, name, timeout=0.5)
                    self.assertLess(time.monotonic() - started, 3)
                finally:
                    process.kill()
                    process.wait()
                    process.stdout.close()


class ScreenshotTest(PageCase):
    """The pictures in docs/: each sets up its own view, in any order."""

    @classmethod
    def setUpClass(cls):
        if not PATHS.screenshots:
            raise unittest.SkipTest('no --screenshots given')
        os.makedirs(PATHS.screenshots, exist_ok=True)
        cls.start()

    def shoot(self, name, width, height, fragment, dark=False, mobile=False, then=None):
        self.browser.execute_cdp_cmd(
            'Emulation.setDeviceMetricsOverride',
            {'width': width, 'height': height, 'deviceScaleFactor': 1, 'mobile': mobile},
        )
        self.browser.execute_cdp_cmd(
            'Emulation.setEmulatedMedia',
            {'features': [{'name': 'prefers-color-scheme', 'value': 'dark' if dark else 'light'}]},
        )
        try:
            self.open_page(fragment)
            self.wait_for_calls(4)
            if then:
                then()
            ActionChains(self.browser).move_to_element(
                self.browser.find_element(By.TAG_NAME, 'h1')
            ).perform()
            self.assertEqual(self.problem(), '')
            self.assertTrue(
                self.browser.save_screenshot(os.path.join(PATHS.screenshots, name + '.png'))
            )
        finally:
            self.browser.execute_cdp_cmd('Emulation.clearDeviceMetricsOverride', {})
            self.browser.execute_cdp_cmd('Emulation.setEmulatedMedia', {'features': []})

    def test_wide(self):
        self.shoot('page-wide', 1280, 860, '')

    def test_phone(self):
        self.shoot('page-phone', 360, 740, '', mobile=True)

    def test_dark(self):
        self.shoot('page-dark', 1280, 860, '', dark=True)

    def test_grouped(self):
        def expand():
            self.browser.find_element(By.CSS_SELECTOR, '#rows tr.group td.k-command').click()

        self.shoot('page-grouped', 1280, 860, '#group=1', then=expand)

    def test_detail(self):
        def open_detail():
            # A row with some history: not one that is new.
            row = self.browser.find_element(By.CSS_SELECTOR, '#rows tr.row:not(.new)')
            ActionChains(self.browser).double_click(row).perform()

        self.shoot('page-detail', 1280, 860, '', then=open_detail)


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument('--webd', required=True)
    parser.add_argument('--module', required=True)
    parser.add_argument('--other-module', required=True)  # a module of another API
    parser.add_argument('--scripted-module', required=True)  # the list as a test writes it
    parser.add_argument('--child', required=True)
    parser.add_argument('--screenshots')
    known, rest = parser.parse_known_args()
    for name in ('webd', 'module', 'other_module', 'scripted_module', 'child', 'screenshots'):
        setattr(PATHS, name, getattr(known, name))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
