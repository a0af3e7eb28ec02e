"""The web side's benchmark: the page's render time in headless Chromium and
kelp-webd's own cost per list call beside the module's, at about 200, 2000
and 10000 tasks. Run by scripts/bench-web; writes a Markdown table.

    PYTHONPATH=tests/web/browser /usr/bin/python3 bench/web/bench_web.py \
        --build DIR --out FILE [--tasks 200,2000,10000] [--rounds N] [--draws N] [--refreshes N]

Task counts: the machine as it is, topped up with an idle kelp_test_child of
as many threads as are missing (the lowest count is the machine's own when
it already runs more tasks).

Server cost: two kelp-webd side by side, one with the real module and one
with kelp_web_canned.so, which answers with a list saved from the real one
at the same count. The CPU time that each server's threads spend on a call
(the sum of /proc/PID/task/*/schedstat, in ns) is read around each call,
calls alternating between the two in rounds. The canned server's time is the
server's own cost (routing, the response's copy, serialising, HTTP); the
real server's time less it is the module's call. The canned handler's copy
of the list into the response is counted as the server's, which the real
module's call would pay too: the ratio leans high, not low.

Page: the page on canned servers answering with the largest list cut to each
count, each answer rotated by one task (so that every row in view changes),
asked for one answer after another through the page's own "Refresh now"
(the real fetch and server, no hook in the page): first 200 answers, so that
the history window is full; then the times the page itself keeps (as data
attributes, never shown) for drawing an answer with its history, machine
chart and sparklines and for reading its JSON, the time of a click that
sorts by PID, of a keystroke in the filter and of switching the grouped
view; and the JS heap in use after a forced collection after the first, the
200th and the --refreshes-th answer, and as many again.
"""

import argparse
import http.client
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from selenium.webdriver.common.by import By

from chromium import start_browser
from processes import Child, Webd

API = '/api?api=KELP.Core.System.Process&version=1&method=list'


def live_tasks():
    count = 0
    for entry in os.listdir('/proc'):
        if entry.isdigit():
            try:
                count += len(os.listdir('/proc/%s/task' % entry))
            except OSError:
                pass
    return count


def idle_child(path, threads):
    """An idle kelp_test_child with `threads` threads, as bench/ starts it."""
    return Child(path, ['--threads', str(threads), '--name', 'bench-idle', '--stack-kib', '64'])


class Server(Webd):
    """kelp-webd on a free loopback port, with one kept-alive connection."""

    def __init__(self, webd, module, payload=None, rotate=False):
        env = dict(os.environ)
        if payload:
            env['KELP_BENCH_WEB_PAYLOAD'] = payload
        if rotate:
            env['KELP_BENCH_WEB_ROTATE'] = '1'
        super().__init__(webd, ['--listen', '127.0.0.1:0', module], env=env)
        self.connection = http.client.HTTPConnection('127.0.0.1', self.port, timeout=30)

    def cpu_ns(self):
        """The CPU time of the server's threads; also their ids."""
        total = 0
        tids = []
        task = '/proc/%d/task' % self.process.pid
        for tid in os.listdir(task):
            try:
                with open('%s/%s/schedstat' % (task, tid)) as f:
                    total += int(f.read().split()[0])
                tids.append(tid)
            except OSError:
                pass
        return total, sorted(tids)

    def call(self):
        """One list call: its body, its wall time and the server's CPU time, in s."""
        before, tids_before = self.cpu_ns()
        start = time.monotonic()
        self.connection.request('GET', API, headers={'Authorization': 'Bearer ' + self.token})
        response = self.connection.getresponse()
        body = response.read()
        wall = time.monotonic() - start
        after, tids_after = self.cpu_ns()
        if response.status != 200 or json.loads(body.decode()).get('success') is not True:
            raise RuntimeError('the call failed: %d %r' % (response.status, body[:200]))
        # A thread that ended between the reads took its time with it.
        cpu = (after - before) / 1e9 if tids_before == tids_after else None
        return body, wall, cpu

    def stop(self):
        self.connection.close()
        super().stop()


# The page's own figures for each answer it draws, which it keeps as data
# attributes of <body> (never shown): the draw, with the history, the
# machine's chart and the rows' sparklines, and the JSON read. Recorded only
# while the draws are timed (STOP_DRAWS ends it): the records live in the
# page's heap, and a recorder left on would add its own growth to the
# heap's figures.
RECORD_DRAWS = """
window.kelpDraws = [];
window.kelpRecorder = new MutationObserver(() => {
  const d = document.body.dataset;
  if (d.parseMs) {
    window.kelpDraws.push([Number(d.rows), Number(d.drawMs), Number(d.parseMs)]);
    delete d.parseMs;
  }
});
window.kelpRecorder.observe(document.body, { attributes: true, attributeFilter: ['data-parse-ms'] });
"""

STOP_DRAWS = """
window.kelpRecorder.disconnect();
const draws = window.kelpDraws;
delete window.kelpRecorder;
delete window.kelpDraws;
return draws;
"""

# Asks for `arguments[0]` answers one after another through the page's own
# "Refresh now" (the real fetch, the real server), each as soon as the last
# is drawn; calls back when done. The page polls on its own only when its
# interval runs: the page is opened paused.
DRIVE_ANSWERS = """
const [count, done] = arguments;
const body = document.body;
const button = document.getElementById('now');
let left = count;
const next = () => {
  if (left === 0) { done(true); return; }
  const before = Number(body.dataset.answers || 0);
  button.click();
  const wait = () => {
    if (Number(body.dataset.answers || 0) > before && !button.disabled) { left -= 1; setTimeout(next, 0); }
    else setTimeout(wait, 1);
  };
  wait();
};
next();
"""

# A click on a header, timed to the end of the layout it causes.
TIME_SORT = """
const button = document.querySelector('th[data-key="pid"] button');
const start = performance.now();
button.click();
void document.getElementById('list').offsetHeight;
return performance.now() - start;
"""

# A keystroke in the filter (the text grows by one character), timed likewise.
TIME_FILTER = """
const box = document.getElementById('filter');
const start = performance.now();
box.value = arguments[0];
box.dispatchEvent(new Event('input'));
void document.getElementById('list').offsetHeight;
return performance.now() - start;
"""

# The grouped view switched on or off, timed likewise.
TIME_GROUP = """
const box = document.getElementById('group');
const start = performance.now();
box.click();
void document.getElementById('list').offsetHeight;
return performance.now() - start;
"""


def heap_bytes(browser):
    """The page's JS heap in use after a full collection, in bytes."""
    browser.execute_cdp_cmd('HeapProfiler.collectGarbage', {})
    return browser.execute_cdp_cmd('Runtime.getHeapUsage', {})['usedSize']


def drive(browser, count):
    browser.set_script_timeout(30 + count)
    if browser.execute_async_script(DRIVE_ANSWERS, count) is not True:
        raise RuntimeError('the page drew too few lists')


def measure_page(browser, server, draws, refreshes):
    browser.get(server.address + '#interval=0')
    deadline = time.monotonic() + 30
    while 'snapshot' not in browser.find_element(By.ID, 'summary').text:
        if time.monotonic() > deadline:
            raise RuntimeError('the page showed no list')
        time.sleep(0.05)
    # The history window fills first (200 answers), so that every draw
    # measured below has full sparklines and a full machine chart.
    heap = [heap_bytes(browser)]
    drive(browser, 199)
    heap.append(heap_bytes(browser))
    browser.execute_script(RECORD_DRAWS)
    drive(browser, draws)
    recorded = browser.execute_script(STOP_DRAWS)[:draws]
    sorts = [browser.execute_script(TIME_SORT) for _ in range(draws)]
    filters = []
    for _ in range(draws // 2):
        for text in ('b', 'be', ''):
            filters.append(browser.execute_script(TIME_FILTER, text))
    groups = [browser.execute_script(TIME_GROUP) for _ in range(2 * (draws // 2))]
    # Then on to `refreshes` answers in all, and as many again: the heap
    # must not grow once the window is full.
    drive(browser, max(0, refreshes - 200 - draws))
    heap.append(heap_bytes(browser))
    drive(browser, refreshes)
    heap.append(heap_bytes(browser))
    return {
        'rows': recorded[0][0],
        'render': [r[1] for r in recorded],
        'parse': [r[2] for r in recorded],
        'sort': sorts,
        'filter': filters,
        'group': groups,
        'heap': heap,
        'refreshes': max(refreshes, 200 + draws),
    }


def spread(values, digits=1):
    f = '%.' + str(digits) + 'f'
    return (f + ' (' + f + '-' + f + ')') % (statistics.median(values), min(values), max(values))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--build', required=True)
    parser.add_argument('--out', required=True)
    parser.add_argument('--tasks', default='200,2000,10000')
    parser.add_argument('--rounds', type=int, default=11)
    parser.add_argument('--draws', type=int, default=10)
    parser.add_argument('--refreshes', type=int, default=1000)
    args = parser.parse_args()
    webd = os.path.join(args.build, 'bin/kelp-webd')
    module = os.path.join(args.build, 'module/KELP.Core.System.Process.so')
    canned = os.path.join(args.build, 'bench/web/kelp_web_canned.so')
    child_path = os.path.join(args.build, 'tests/support/kelp_test_child')
    targets = [int(t) for t in args.tasks.split(',')]

    load_before = os.getloadavg()[0]
    started = time.monotonic()
    temp = tempfile.mkdtemp(prefix='kelp-bench-web-')
    real = Server(webd, module)
    canned_servers = []
    server_rows = []
    try:
        for target in targets:
            missing = target - live_tasks()
            child = idle_child(child_path, missing) if missing > 1 else None
            try:
                body, _, _ = real.call()  # also the warm-up
                payload = os.path.join(temp, 'list-%d.json' % target)
                with open(payload, 'wb') as f:
                    f.write(body)
                tasks = body.count(b'"pid":')
                fixed = Server(webd, canned, payload)
                canned_servers.append(fixed)
                fixed.call()
                module_cpu, server_cpu, ratios, walls = [], [], [], []
                for _ in range(args.rounds):
                    _, _, whole = real.call()
                    _, wall, own = fixed.call()
                    if whole is None or own is None:
                        continue
                    module_cpu.append(whole - own)
                    server_cpu.append(own)
                    ratios.append(own / (whole - own))
                    walls.append(wall)
                server_rows.append((tasks, len(body), module_cpu, server_cpu, ratios, walls))
                print('server: %d tasks, %d bytes: module %.2f ms, server %.3f ms, ratio %.2f %%'
                      % (tasks, len(body), statistics.median(module_cpu) * 1e3,
                         statistics.median(server_cpu) * 1e3, statistics.median(ratios) * 100),
                      flush=True)
            finally:
                if child:
                    child.stop()
        real.stop()
        real = None

        # The page at each count exactly: the largest list, cut.
        with open(os.path.join(temp, 'list-%d.json' % targets[-1]), 'rb') as f:
            largest = json.loads(f.read().decode())
        page_servers = []
        for target in targets:
            cut = {'success': True, 'data': {'process': largest['data']['process'][:target]}}
            payload = os.path.join(temp, 'page-%d.json' % target)
            with open(payload, 'w') as f:
                json.dump(cut, f, ensure_ascii=False, separators=(',', ':'))
            page_servers.append(Server(webd, canned, payload, rotate=True))
            canned_servers.append(page_servers[-1])

        profile = os.path.join(temp, 'profile')
        browser = start_browser(profile)
        page_rows = []
        try:
            for fixed in page_servers:
                page = measure_page(browser, fixed, args.draws, args.refreshes)
                page_rows.append(page)
                print('page: %d rows: draw %.1f ms, JSON %.1f ms, sort %.1f ms, filter %.1f ms, '
                      'group %.1f ms, heap %s KiB'
                      % (page['rows'], statistics.median(page['render']),
                         statistics.median(page['parse']), statistics.median(page['sort']),
                         statistics.median(page['filter']), statistics.median(page['group']),
                         ' / '.join('%.0f' % (h / 1024) for h in page['heap'])), flush=True)
        finally:
            browser.quit()
    finally:
        if real:
            real.stop()
        for fixed in canned_servers:
            fixed.stop()
        shutil.rmtree(temp, ignore_errors=True)

    chromium = subprocess.run(['/usr/bin/chromium', '--version'], capture_output=True,
                              text=True).stdout.strip()
    with open(args.out, 'w') as out:
        out.write('# The web side: the page and kelp-webd\n\n')
        out.write('One run of `scripts/bench-web` on %s UTC, %d CPUs, %s; load average (1 min) '
                  '%.2f before, %.2f after; %.0f s. Median (min-max).\n\n'
                  % (time.strftime('%Y-%m-%d %H:%M', time.gmtime()), os.cpu_count(), chromium,
                     load_before, os.getloadavg()[0], time.monotonic() - started))
        out.write('## kelp-webd\'s own cost per list call beside the module\'s call\n\n')
        out.write('CPU time of the server\'s threads per call, from the real module\'s server '
                  'and, alternating with it in %d rounds, a server whose module answers with '
                  'the same list at once. The server\'s own part is routing, the copy into '
                  'the response, serialising and HTTP; the module\'s call is the rest '
                  '(its one-second wait costs no CPU).\n\n' % args.rounds)
        out.write('| tasks | answer bytes | module\'s call, ms CPU | server\'s own, ms CPU '
                  '| server / module | canned call wall, ms |\n')
        out.write('|---:|---:|---:|---:|---:|---:|\n')
        for tasks, size, module_cpu, server_cpu, ratios, walls in server_rows:
            out.write('| %d | %d | %s | %s | %s %% | %s |\n' % (
                tasks, size, spread([m * 1e3 for m in module_cpu], 2),
                spread([s * 1e3 for s in server_cpu], 3), spread([r * 100 for r in ratios], 2),
                spread([w * 1e3 for w in walls], 2)))
        out.write('\n## The page in headless Chromium\n\n')
        out.write('Times the page measures itself (`performance.now()`), each ending with a '
                  'forced layout, with the history window full (200 answers kept): drawing an '
                  'answer (history, machine chart, filter, sort, the rows in view with their '
                  'sparklines; each answer starts one task further into the list, so that every '
                  'row in view changes), reading its JSON, a click that sorts by PID, a keystroke '
                  'in the filter, switching the grouped view on or off; %d answers, %d clicks, '
                  '%d keystrokes, %d switches per count. Answers are asked for one after another '
                  'through the page\'s own "Refresh now" from a canned server, as fast as the page '
                  'draws them. JS heap in use after a forced collection (CDP '
                  '`HeapProfiler.collectGarbage`, `Runtime.getHeapUsage`).\n\n'
                  % (args.draws, args.draws, 3 * (args.draws // 2), 2 * (args.draws // 2)))
        out.write('| rows | draw, ms | JSON read, ms | sort click, ms | filter keystroke, ms '
                  '| grouped view, ms | heap after 1 / 200 / %d / %d answers, KiB |\n'
                  % (page_rows[0]['refreshes'], 2 * page_rows[0]['refreshes']))
        out.write('|---:|---:|---:|---:|---:|---:|---:|\n')
        for page in page_rows:
            out.write('| %d | %s | %s | %s | %s | %s | %s |\n' % (
                page['rows'], spread(page['render']), spread(page['parse']),
                spread(page['sort']), spread(page['filter']), spread(page['group']),
                ' / '.join('%.0f' % (h / 1024) for h in page['heap'])))
    print('bench-web: wrote ' + args.out)


if __name__ == '__main__':
    sys.exit(main())
