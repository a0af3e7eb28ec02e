"""Two versions of the page side by side in one run: the time from an
answer to its drawn frame, and of each interaction (a sort, a keystroke in
the filter, the grouped view, the detail opened, a look back), at one task
count, in headless Chromium, with the history window full. Prints a
Markdown table of medians and 95th percentiles and the ratio of the second
page to the first.

    PYTHONPATH=tests/web/browser /usr/bin/python3 bench/web/page_versus.py \
        --build build/bench --before DIR --after platform/www \
        [--tasks 13000] [--rounds 2] [--draws 20]

DIR is a page's folder, e.g. an older one from `git archive`. The list is
the machine's, read once through the real module and topped up with an idle
kelp_test_child to the count; both pages then read it from one canned
server each (kelp_web_canned, every answer rotated by one task, so that
every row in view changes). The rounds alternate the order of the pages, so
that neither always runs on a browser warmed by the other. Both sides do the
same work: the same answers, the same clicks and keys, timed by the same
scripts, each to the end of the layout it causes.
"""

import argparse
import json
import os
import shutil
import statistics
import sys
import tempfile
import time

from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_web import (RECORD_DRAWS, STOP_DRAWS, TIME_FILTER, TIME_GROUP, TIME_SORT,  # noqa: E402
                       Server, drive, idle_child, live_tasks)
from chromium import start_browser  # noqa: E402
from processes import Webd  # noqa: E402

# Enter on the selected row opens the detail panel: timed from the key to
# the end of the layout it causes.
TIME_DETAIL = """
const row = document.querySelector('#rows tr.row');
row.click();
const start = performance.now();
row.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
void document.getElementById('list').offsetHeight;
const ms = performance.now() - start;
document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
return ms;
"""

# Arrow Left on the machine's chart looks back one answer, likewise; End
# goes live again, untimed.
TIME_LOOK_BACK = """
const chart = document.getElementById('machine-chart');
const start = performance.now();
chart.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true }));
void document.getElementById('list').offsetHeight;
const ms = performance.now() - start;
chart.dispatchEvent(new KeyboardEvent('keydown', { key: 'End', bubbles: true }));
return ms;
"""

MEASURES = ('draw', 'sort', 'filter', 'group', 'detail', 'back')


class Canned(Webd):
    """kelp-webd with the canned module and a given page folder."""

    def __init__(self, webd, canned, payload, www):
        env = dict(os.environ, KELP_BENCH_WEB_PAYLOAD=payload, KELP_BENCH_WEB_ROTATE='1')
        super().__init__(webd, ['--listen', '127.0.0.1:0', '--www', www, canned], env=env)


def measure(browser, server, draws):
    browser.get(server.address + '#interval=0')
    deadline = time.monotonic() + 60
    while 'snapshot' not in browser.find_element(By.ID, 'summary').text:
        if time.monotonic() > deadline:
            raise RuntimeError('the page showed no list')
        time.sleep(0.05)
    drive(browser, 199)
    history = browser.execute_script('return Number(document.body.dataset.historyBytes || NaN);')
    browser.execute_script(RECORD_DRAWS)
    drive(browser, draws)
    recorded = browser.execute_script(STOP_DRAWS)[:draws]
    out = {'rows': recorded[0][0], 'history': history, 'draw': [r[1] for r in recorded]}
    out['sort'] = [browser.execute_script(TIME_SORT) for _ in range(draws)]
    out['filter'] = []
    for _ in range(draws // 3 + 1):
        for text in ('b', 'be', ''):
            out['filter'].append(browser.execute_script(TIME_FILTER, text))
    out['group'] = [browser.execute_script(TIME_GROUP) for _ in range(2 * (draws // 2))]
    out['detail'] = [browser.execute_script(TIME_DETAIL) for _ in range(draws)]
    out['back'] = [browser.execute_script(TIME_LOOK_BACK) for _ in range(draws)]
    return out


def p95(values):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(0.95 * (len(ordered) - 1))))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--build', required=True)
    parser.add_argument('--before', required=True)
    parser.add_argument('--after', required=True)
    parser.add_argument('--tasks', type=int, default=13000)
    parser.add_argument('--rounds', type=int, default=2)
    parser.add_argument('--draws', type=int, default=20)
    args = parser.parse_args()
    webd = os.path.join(args.build, 'bin/kelp-webd')
    module = os.path.join(args.build, 'module/KELP.Core.System.Process.so')
    canned = os.path.join(args.build, 'bench/web/kelp_web_canned.so')
    child_path = os.path.join(args.build, 'tests/support/kelp_test_child')

    load_before = os.getloadavg()[0]
    temp = tempfile.mkdtemp(prefix='kelp-page-versus-')
    try:
        missing = args.tasks - live_tasks()
        child = idle_child(child_path, missing) if missing > 1 else None
        real = Server(webd, module)
        try:
            listed = json.loads(real.call().body.decode())
        finally:
            real.stop()
            if child:
                child.stop()
        payload = os.path.join(temp, 'list.json')
        with open(payload, 'w') as f:
            cut = {'success': True, 'data': {'process': listed['data']['process'][:args.tasks]}}
            json.dump(cut, f, ensure_ascii=False, separators=(',', ':'))

        results = {'before': {k: [] for k in MEASURES}, 'after': {k: [] for k in MEASURES}}
        history = {}
        rows = 0
        browser = start_browser(os.path.join(temp, 'profile'))
        try:
            for r in range(args.rounds):
                for side in (('before', 'after') if r % 2 == 0 else ('after', 'before')):
                    server = Canned(webd, canned, payload, getattr(args, side))
                    try:
                        got = measure(browser, server, args.draws)
                    finally:
                        server.stop()
                    rows = got['rows']
                    history[side] = got['history']
                    for k in MEASURES:
                        results[side][k].extend(got[k])
                    print('%s round %d: %s' % (side, r, ', '.join(
                        '%s %.1f' % (k, statistics.median(got[k])) for k in MEASURES)), flush=True)
        finally:
            browser.quit()
    finally:
        shutil.rmtree(temp, ignore_errors=True)

    print('\n%d rows, %d rounds, load average (1 min) %.2f before, %.2f after; median (p95) ms\n'
          % (rows, args.rounds, load_before, os.getloadavg()[0]))
    print('| | ' + ' | '.join(MEASURES) + ' | history, MB |')
    print('|---|' + '---:|' * (len(MEASURES) + 1))
    for side in ('before', 'after'):
        cells = ['%.1f (%.1f)' % (statistics.median(results[side][k]), p95(results[side][k]))
                 for k in MEASURES]
        print('| %s | %s | %.1f |' % (side, ' | '.join(cells), history[side] / 2 ** 20))
    ratios = ['%.2f (%.2f)' % (statistics.median(results['after'][k]) /
                               statistics.median(results['before'][k]),
                               p95(results['after'][k]) / p95(results['before'][k]))
              for k in MEASURES]
    print('| after / before | %s | %.2f |'
          % (' | '.join(ratios), history['after'] / history['before']))


if __name__ == '__main__':
    main()
