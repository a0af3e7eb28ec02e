"""The web side's benchmark: the page's render time in headless Chromium and
kelp-webd's own cost per list call beside the module's, at about 200, 2000
and 10000 tasks. Run by scripts/bench-web; writes a Markdown table.

    PYTHONPATH=tests/web/browser /usr/bin/python3 bench/web/bench_web.py \
        --build DIR --out FILE [--tasks 200,2000,10000] [--rounds N] [--draws N] [--refreshes N]

Task counts: the machine as it is, topped up with an idle kelp_test_child of
as many threads as are missing (a count is the machine's own when it
already runs more tasks); each row gives the tasks the calls' lists held
(median, min-max: other work may start or end threads meanwhile) beside the
target. --beside BUILD (again for more) measures that build's kelp-webd and
module in the same rounds, the servers taking turns call by call, so
that two servers compare on the same machine at the same moment;
--server-only leaves the page out.

Server cost: one kelp-webd with the real module, its list calls made on one
kept-alive connection, plain and gzip-compressed in turn, in rounds. Each
answer's Server-Timing header gives the call thread's CPU time of the
module's call (the handler, its own heap traffic included), of the JSON
writer, of gzip and of the request up to its answer queued. Around each call
the CPU time of every thread of the server (the sum of
/proc/PID/task/*/schedstat, in ns) is read, the second read once the
server's threads have gone quiet after the answer, so that the send and
the frees after it are counted. The server's own part is that whole less
the module's call and gzip; gzip is counted apart. Then
kelp_web_answer_bench times the answer's own steps on the saved list: the
writer beside JsonCpp's, gzip at levels 1 and 6 and the server's.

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
import zlib

from selenium.webdriver.common.by import By

from chromium import start_browser
from processes import Child, Webd

API = '/api?api=KELP.Core.System.Process&version=1&method=list'
# The server sends answers shorter than this plain (kGzipMinimumSize).
GZIP_MINIMUM = 1024


class Call:
    """One list call's plain body, its bytes on the wire, its wall and
    server CPU time (s; None when unknown) and its Server-Timing (s)."""

    def __init__(self, body, wire, wall, cpu, timing):
        self.body, self.wire, self.wall, self.cpu, self.timing = body, wire, wall, cpu, timing


def server_timing(value):
    """Server-Timing's metrics as seconds: {'handler': 0.386, ...}."""
    metrics = {}
    for item in (value or '').split(','):
        parts = [p.strip() for p in item.split(';')]
        for p in parts[1:]:
            if p.startswith('dur='):
                metrics[parts[0]] = float(p[4:]) / 1e3
    return metrics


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

    def call(self, gzip=False):
        """One list call: its body, its wall time and the server's CPU time, in s."""
        before, tids_before = self.cpu_ns()
        start = time.monotonic()
        headers = {'Authorization': 'Bearer ' + self.token}
        if gzip:
            headers['Accept-Encoding'] = 'gzip'
        self.connection.request('GET', API, headers=headers)
        response = self.connection.getresponse()
        body = response.read()
        wall = time.monotonic() - start
        after, tids_after = self.settled_cpu_ns()
        encoding = response.getheader('Content-Encoding', '')
        plain = zlib.decompress(body, 16 + zlib.MAX_WBITS) if encoding == 'gzip' else body
        if response.status != 200 or json.loads(plain.decode()).get('success') is not True:
            raise RuntimeError('the call failed: %d %r' % (response.status, plain[:200]))
        if gzip and len(plain) >= GZIP_MINIMUM and encoding != 'gzip':
            raise RuntimeError('a gzip call came back %r' % encoding)
        # A thread that ended between the reads took its time with it.
        cpu = (after - before) / 1e9 if tids_before == tids_after else None
        return Call(plain, len(body), wall, cpu, server_timing(response.getheader('Server-Timing')))

    def settled_cpu_ns(self):
        """The server's CPU time once it stays put for 20 ms: the answer sent,
        what it held freed."""
        last = self.cpu_ns()
        while True:
            time.sleep(0.02)
            now = self.cpu_ns()
            if now == last:
                return now
            last = now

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
window.kelpRecorder.observe(document.body,
                            { attributes: true, attributeFilter: ['data-parse-ms'] });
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
    const free = !button.disabled && button.getAttribute('aria-disabled') !== 'true';
    if (Number(body.dataset.answers || 0) > before && free) {
      left -= 1;
      setTimeout(next, 0);
    } else {
      setTimeout(wait, 1);
    }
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
    # The history's typed arrays with the window full, as the page counts
    # their bytes (Runtime.getHeapUsage leaves out their backing stores).
    history = browser.execute_script('return Number(document.body.dataset.historyBytes || NaN);')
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
        'history': history,
        'refreshes': max(refreshes, 200 + draws),
    }


def measure_servers(servers, rounds):
    """The list call's CPU times of each of `servers` over `rounds` rounds of
    a plain and a gzip call, the servers taking turns call by call, in s: the
    module's call, the server's own part (the process's whole less the
    module and gzip), the writer, the answer's path up to its send, gzip,
    and the ratios to the module's call of each call. One row per server."""
    rows = [{k: [] for k in ('handler', 'own', 'write', 'path', 'after', 'ratio', 'path_ratio',
                             'gzip', 'gzip_ratio', 'wire', 'gzip_own_ratio', 'counts')}
            for _ in servers]
    turns = list(zip(servers, rows))
    for i in range(rounds):
        # Alternating which goes first, so that neither always follows the other.
        order = (False, True) if i % 2 == 0 else (True, False)
        for gzip in order:
            for server, row in (turns if i % 2 == 0 else turns[::-1]):
                record(row, server.call(gzip=gzip), gzip)
    return rows


def record(row, call, gzip):
    """Adds one call's figures to `row`; a call whose whole is unknown is left out."""
    t = call.timing
    if call.cpu is None or 'handler' not in t:
        return
    handler = t['handler']
    if gzip:
        row['gzip'].append(t['gzip'])
        row['gzip_ratio'].append(t['gzip'] / handler)
        row['gzip_own_ratio'].append((call.cpu - handler - t['gzip']) / handler)
        row['wire'].append(call.wire)
    else:
        row['counts'].append(call.body.count(b'"pid":'))
        row['handler'].append(handler)
        row['own'].append(call.cpu - handler)
        row['ratio'].append((call.cpu - handler) / handler)
        row['write'].append(t['write'])
        row['path'].append(t['total'] - handler)
        row['after'].append(call.cpu - t['total'])
        row['path_ratio'].append((t['total'] - handler) / handler)


def answer_steps(answer_bench, payload, rounds):
    """kelp_web_answer_bench on a saved list: {case: (median, min, max) ms, bytes}."""
    out = subprocess.run([answer_bench, payload, str(rounds)], capture_output=True, text=True,
                         check=True).stdout
    steps = {}
    for line in out.splitlines():
        name, median, low, high, size = line.split()
        steps[name] = ((float(median), float(low), float(high)), int(size))
    return steps


def step_spread(step, digits=2):
    f = '%.' + str(digits) + 'f'
    return (f + ' (' + f + '-' + f + ')') % step


def write_server(out, rounds, rows, beside):
    out.write('## kelp-webd\'s own cost per list call beside the module\'s call\n\n')
    out.write('The real module\'s server, %d rounds of a plain and a gzip call on one kept-alive '
              'connection. The module\'s call is the call thread\'s CPU time around the '
              'handler (its heap traffic, the copy into the response and the destruction of its '
              'own value included), as the server sends it in `Server-Timing`. The server\'s own '
              'part is the CPU time of all its threads over the call, read again once they are '
              'quiet after the answer, less the module\'s call (and less gzip on a gzip call): '
              'routing, the writer, HTTP, the frees after sending. "Before the send" is the '
              'call thread\'s time from the start of the call to its answer queued, less '
              'the module\'s call; "after" is the rest of the whole: the send, the frees of the '
              'response and the body, the server\'s other threads. Ratios are taken call by '
              'call.\n\n' % rounds)
    out.write('| tasks (target) | answer bytes (gzip) | module\'s call, ms CPU '
              '| server\'s own, ms CPU | server / module | writer, ms | before the send / module '
              '| after the send, ms | gzip call: own less gzip / module |\n')
    out.write('|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n')
    for row in rows:
        out.write('| %s (%d) | %d (%d) | %s | %s | %s %% | %s | %s %% | %s | %s %% |\n' % (
            spread(row['counts'], 0), row['target'], row['bytes'], statistics.median(row['wire']),
            spread([m * 1e3 for m in row['handler']], 2),
            spread([m * 1e3 for m in row['own']], 3), spread([r * 100 for r in row['ratio']], 2),
            spread([m * 1e3 for m in row['write']], 3),
            spread([r * 100 for r in row['path_ratio']], 2),
            spread([m * 1e3 for m in row['after']], 3),
            spread([r * 100 for r in row['gzip_own_ratio']], 2)))
    if beside:
        write_beside(out, rows, beside)
    out.write('\n## gzip, counted apart\n\n')
    out.write('gzip inside the server (`Server-Timing`) on the gzip calls above, and each level '
              'timed by `kelp_web_answer_bench` on the same list, in the same run; the ratio is to '
              'the median of the module\'s call at that count.\n\n')
    levels = sorted({name for row in rows for name in row['steps'] if name.startswith('gzip-')},
                    key=lambda name: int(name.split('-')[1]))
    out.write('| tasks | gzip in the server, ms | gzip / module |'
              + ''.join(' level %s, ms (bytes) | level %s / module |' % (n[5:], n[5:])
                        for n in levels) + '\n')
    out.write('|---:|---:|---:|' + '---:|---:|' * len(levels) + '\n')
    for row in rows:
        module = statistics.median(row['handler']) * 1e3
        cells = ''.join(' %s (%d) | %.2f %% |' % (step_spread(row['steps'][n][0], 3),
                                                  row['steps'][n][1],
                                                  row['steps'][n][0][0] / module * 100)
                        for n in levels)
        out.write('| %d | %s | %s %% |%s\n' % (
            row['tasks'], spread([g * 1e3 for g in row['gzip']], 3),
            spread([r * 100 for r in row['gzip_ratio']], 2), cells))
    out.write('\n## The writer\n\n')
    out.write('`kelp_web_answer_bench` on the saved list of each count, the cases in turn in '
              'each of %d rounds, thread CPU time: the server\'s writer and JsonCpp\'s compact '
              'writer on the same response, the output\'s allocation and free included on both '
              'sides.\n\n' % rounds)
    out.write('| tasks | writer, ms | JsonCpp\'s writer, ms | writer / JsonCpp |\n')
    out.write('|---:|---:|---:|---:|\n')
    for row in rows:
        steps = row['steps']
        out.write('| %d | %s | %s | %.2f |\n' % (
            row['tasks'], step_spread(steps['writer'][0], 3), step_spread(steps['jsoncpp'][0], 3),
            steps['writer'][0][0] / steps['jsoncpp'][0][0]))


def write_beside(out, rows, beside):
    out.write('\n## Beside other builds, in the same run\n\n')
    out.write('The same calls to each build\'s kelp-webd with its own module, the servers '
              'taking turns call by call on the same task counts: %s.\n\n'
              % ', '.join('`%s`' % path for path in beside))
    out.write('| tasks (calls\' lists) | build | module\'s call, ms CPU | server\'s own, ms CPU '
              '| server / module | gzip call: own less gzip / module |\n')
    out.write('|---:|---|---:|---:|---:|---:|\n')
    for row in rows:
        for name, each in [('this', row)] + list(zip(beside, row['beside'])):
            out.write('| %s | %s | %s | %s | %s %% | %s %% |\n' % (
                spread(each['counts'], 0), name, spread([m * 1e3 for m in each['handler']], 2),
                spread([m * 1e3 for m in each['own']], 3),
                spread([r * 100 for r in each['ratio']], 2),
                spread([r * 100 for r in each['gzip_own_ratio']], 2)))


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
    parser.add_argument('--beside', action='append', default=[], metavar='BUILD',
                        help='another build whose kelp-webd is measured beside, call by call')
    parser.add_argument('--server-only', action='store_true', help='leave out the page')
    args = parser.parse_args()
    webd = os.path.join(args.build, 'bin/kelp-webd')
    module = os.path.join(args.build, 'module/KELP.Core.System.Process.so')
    canned = os.path.join(args.build, 'bench/web/kelp_web_canned.so')
    answer_bench = os.path.join(args.build, 'bench/web/kelp_web_answer_bench')
    child_path = os.path.join(args.build, 'tests/support/kelp_test_child')
    targets = [int(t) for t in args.tasks.split(',')]

    load_before = os.getloadavg()[0]
    started = time.monotonic()
    temp = tempfile.mkdtemp(prefix='kelp-bench-web-')
    real = Server(webd, module)
    others = [Server(os.path.join(b, 'bin/kelp-webd'),
                     os.path.join(b, 'module/KELP.Core.System.Process.so')) for b in args.beside]
    canned_servers = []
    server_rows = []
    try:
        for target in targets:
            # Other work on the machine may come and go: the child makes up
            # what is missing at the start, and each row says what its lists held.
            missing = target - live_tasks()
            child = idle_child(child_path, missing) if missing > 1 else None
            try:
                first = real.call()  # also the warm-up
                real.call(gzip=True)
                for other in others:
                    other.call()
                    other.call(gzip=True)
                payload = os.path.join(temp, 'list-%d.json' % target)
                with open(payload, 'wb') as f:
                    f.write(first.body)
                rows = measure_servers([real] + others, args.rounds)
                row = rows[0]
                row['target'] = target
                row['tasks'] = first.body.count(b'"pid":')
                row['bytes'] = len(first.body)
                row['beside'] = rows[1:]
                row['steps'] = answer_steps(answer_bench, payload, args.rounds)
                server_rows.append(row)
                print('server: %s tasks (target %d), %d bytes (gzip %d): '
                      'module %.2f ms, own %.3f ms (%.2f %%), gzip %.3f ms (%.2f %%)'
                      % (spread(row['counts'], 0), target, row['bytes'],
                         statistics.median(row['wire']),
                         statistics.median(row['handler']) * 1e3,
                         statistics.median(row['own']) * 1e3, statistics.median(row['ratio']) * 100,
                         statistics.median(row['gzip']) * 1e3,
                         statistics.median(row['gzip_ratio']) * 100), flush=True)
                for path, other in zip(args.beside, rows[1:]):
                    print('  beside, %s: module %.2f ms, own %.3f ms (%.2f %%)'
                          % (path, statistics.median(other['handler']) * 1e3,
                             statistics.median(other['own']) * 1e3,
                             statistics.median(other['ratio']) * 100), flush=True)
            finally:
                if child:
                    child.stop()
        real.stop()
        real = None
        while others:
            others.pop().stop()
        if args.server_only:
            return write_report(args, load_before, started, server_rows, None)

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
                      'group %.1f ms, heap %s KiB, history %.1f MB'
                      % (page['rows'], statistics.median(page['render']),
                         statistics.median(page['parse']), statistics.median(page['sort']),
                         statistics.median(page['filter']), statistics.median(page['group']),
                         ' / '.join('%.0f' % (h / 1024) for h in page['heap']),
                         (page['history'] or float('nan')) / 2 ** 20), flush=True)
        finally:
            browser.quit()
    finally:
        if real:
            real.stop()
        for other in others:
            other.stop()
        for fixed in canned_servers:
            fixed.stop()
        shutil.rmtree(temp, ignore_errors=True)

    write_report(args, load_before, started, server_rows, page_rows)


def write_report(args, load_before, started, server_rows, page_rows):
    """Writes the run's tables to args.out: the server's, and the page's when measured."""
    browser = ''
    if page_rows:
        browser = ', ' + subprocess.run(['/usr/bin/chromium', '--version'], capture_output=True,
                                        text=True).stdout.strip()
    with open(args.out, 'w') as out:
        out.write('# The web side: the page and kelp-webd\n\n')
        out.write('One run of `scripts/bench-web` on %s UTC, %d CPUs%s; load average (1 min) '
                  '%.2f before, %.2f after; %.0f s. Median (min-max).\n\n'
                  % (time.strftime('%Y-%m-%d %H:%M', time.gmtime()), os.cpu_count(), browser,
                     load_before, os.getloadavg()[0], time.monotonic() - started))
        write_server(out, args.rounds, server_rows, args.beside)
        if page_rows:
            write_page(out, args, page_rows)
    print('bench-web: wrote ' + args.out)


def write_page(out, args, page_rows):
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
              '`HeapProfiler.collectGarbage`, `Runtime.getHeapUsage`), and the bytes of the '
              'history\'s typed arrays, which that heap leaves out, as the page counts them '
              'with 200 answers kept (MB of 2^20 bytes).\n\n'
              % (args.draws, args.draws, 3 * (args.draws // 2), 2 * (args.draws // 2)))
    out.write('| rows | draw, ms | JSON read, ms | sort click, ms | filter keystroke, ms '
              '| grouped view, ms | heap after 1 / 200 / %d / %d answers, KiB '
              '| history arrays, MB |\n'
              % (page_rows[0]['refreshes'], 2 * page_rows[0]['refreshes']))
    out.write('|---:|---:|---:|---:|---:|---:|---:|---:|\n')
    for page in page_rows:
        out.write('| %d | %s | %s | %s | %s | %s | %s | %.1f |\n' % (
            page['rows'], spread(page['render']), spread(page['parse']),
            spread(page['sort']), spread(page['filter']), spread(page['group']),
            ' / '.join('%.0f' % (h / 1024) for h in page['heap']),
            (page['history'] or float('nan')) / 2 ** 20))


if __name__ == '__main__':
    sys.exit(main())
