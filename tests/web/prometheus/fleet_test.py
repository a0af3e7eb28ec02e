"""A fleet of kelp-webd appliances scraped by one of Debian's Prometheus.

    /usr/bin/python3 fleet_test.py --webd WEBD --module MODULE.so \
        --failing-module OTHER.so --child kelp_test_child --rules RULES.yml \
        --docs PROMETHEUS.md --readme README.md [--appliances N] [unittest arguments]

Each appliance is kelp-webd in a PID namespace of its own (unshare), with a
population of test children of its own, listening on 127.0.1.N. Most are
idle; some hold thousands of threads; one holds threads in D; one runs names
that need escaping; one cuts its names at a small bound; one loads a module
without the list, so that its list call fails; one is stopped once it has
been scraped. One Prometheus scrapes them all every 5 s with the token, for
at least two minutes, with the shipped rules loaded. The rules' `for:`
durations alone are shortened, so that the alerts fire within the run; their
expressions are the shipped ones. Through Prometheus' query API it checks
every target up, every scrape within its timeout, each appliance's series
within their bound, the fleet queries (the recording rules) against what the
appliances hold, and the alerts firing for the appliance made to deserve each
and for no other. Everything it started has ended when it exits.

With --appliances N it prints the run's figures: scrape durations, the
series and samples Prometheus keeps, and each appliance's CPU per scrape.
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from prometheus_test import (  # noqa: E402 (the helpers of the single scrape's test)
    end_with_this_process, free_port, http_get, prometheus_ready, read_line, run_prefix, wait_until)

PATHS = argparse.Namespace()
APPLIANCES = 50

RUN = run_prefix(os.getpid())
# The name that every appliance runs, with a thread count of its own.
SHARED = RUN + 'fleet'
# Markup, a quote, a backslash-n and c3 41, as the single scrape's test has
# it; the label value keeps valid UTF-8 and replaces c3 with U+FFFD.
HOSTILE = RUN.encode() + b'<"\\n\xc3A'
HOSTILE_LABEL = RUN + '<"\\n\ufffdA'
MANY_THREADS = 2000
HELD_IN_D = 3
# The appliance whose names are cut: this many names of its own, a bound of
# three, so that the rest are merged into "other".
CUT_NAMES = 6
CUT_BOUND = 3

# The appliances given a role, by index; the others are idle.
HOSTILE_AT, D_AT, FAILING_AT, STOPPED_AT, CUT_AT = 0, 1, 2, 3, 4
MANY_AT = (5, 6)
ROLES_NEEDED = 7

TOKEN = 'f1ee7c0d' * 8
# Prometheus caps a scrape's timeout at its interval; a list call lasts its
# one-second window plus the reading, and more on two busy cores.
SCRAPE_SECONDS = 5
# Long enough for the alerts to fire well within the run, and longer than a
# scrape, so that one scrape alone never fires them.
TEST_FOR = '20s'
RUN_SECONDS = 120  # of scraping every appliance, at the least
READY_SECONDS = 60
ALERT_SECONDS = 120  # beyond the run, for the last alert to fire
# The parts of an appliance's scrape: four families of one series each, one
# kelp_tasks series per state letter a task can show ("RSDTtXZPIKWx"), and
# four series per name kept, "other" included; 500 names unless told.
SINGLETONS = 4
STATE_LETTERS = 12
DEFAULT_NAMES = 500


def series_bound(names):
    """The most samples a scrape holds with `names` kept."""
    return SINGLETONS + STATE_LETTERS + 4 * (names + 1)


def recording_rules(text):
    """[(record, expr)] of the rules file's text, in its order: a recording
    rule is an `expr:` line after its `- record:` line."""
    rules = []
    record = None
    for line in text.splitlines():
        found = re.match(r'\s*- record: (\S+)$', line)
        if found:
            record = found.group(1)
            continue
        found = re.match(r'\s*expr: (.+)$', line)
        if found and record is not None:
            rules.append((record, found.group(1)))
        record = None
    return rules


def shortened(text, duration):
    """The rules file with every `for:` set to `duration`, and nothing else."""
    return re.sub(r'(?m)^(\s+for: )\S+$', r'\g<1>' + duration, text)


def marked_block(text, where):
    """The lines between the fleet queries' marks of a Markdown text."""
    found = re.search(r'<!-- fleet queries -->\n```promql\n(.*?)```\n', text, re.S)
    if not found:
        raise AssertionError('no fleet queries block in ' + where)
    return found.group(1)


def cpu_ticks(pid):
    with open('/proc/%d/stat' % pid, encoding='ascii', errors='replace') as stat:
        fields = stat.read().rsplit(')', 1)[1].split()
    return int(fields[11]) + int(fields[12])


class Appliance:
    """kelp-webd and its children in a PID namespace of their own."""

    def __init__(self, index, temp, log):
        self.index = index
        self.address = '127.0.1.%d' % (index + 1)
        # (name, threads, threads held in D): each a test child.
        self.children = [(SHARED.encode(), 2 + index % 4, 0)]
        module = PATHS.module
        self.limit = DEFAULT_NAMES
        if index == HOSTILE_AT:
            self.children.append((HOSTILE, 3, 0))
        elif index == D_AT:
            self.children.append(((RUN + 'held').encode(), 1, HELD_IN_D))
        elif index == FAILING_AT:
            module = PATHS.failing_module
        elif index == CUT_AT:
            # Its own names alone, so that the name the others share is not
            # merged here.
            self.limit = CUT_BOUND
            self.children = [((RUN + 'cut%d' % n).encode(), 2, 0) for n in range(CUT_NAMES)]
        elif index in MANY_AT:
            self.children.append(((RUN + 'many').encode(), MANY_THREADS, 0))
        # The children read the test's pipe, through a descriptor of their
        # own: sh gives a background command /dev/null for its input.
        script = ['exec 3<&0']
        arguments = []
        for name, threads, held in self.children:
            arguments += [name, str(threads).encode(), str(held).encode()]
            n = len(arguments) + 4  # after the four paths
            script.append('"$1" --threads "${%d}" --name "${%d}" --stack-kib 64 %s <&3 >/dev/null &'
                          % (n - 1, n - 2, '--uninterruptible "${%d}"' % n if held else ''))
        script.append('exec 3<&-')
        script.append('exec "$2" --listen %s:0 --token-file "$3" --metrics-commands %d "$4"'
                      % (self.address, self.limit))
        self.process = subprocess.Popen(
            ['unshare', '--pid', '--mount-proc', '--kill-child', '--', '/bin/sh', '-c',
             '\n'.join(script), 'appliance', PATHS.child, PATHS.webd,
             os.path.join(temp, 'token'), module] + arguments,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log,
            preexec_fn=end_with_this_process)

    def wait_ready(self):
        line = read_line(self.process, READY_SECONDS, 'appliance %d' % self.index)
        self.target = line.split('/')[2]
        with open('/proc/%d/task/%d/children' % (self.process.pid, self.process.pid),
                  encoding='ascii') as children:
            self.webd_pid = int(children.read().split()[0])

    def shared_threads(self):
        """Threads named SHARED: all but the main thread, which keeps the
        program's name."""
        return sum(threads - 1 for name, threads, _ in self.children if name == SHARED.encode())

    def children_tasks(self):
        """The children's tasks: their threads, and a process holding each
        thread held in D."""
        return sum(threads + 2 * held for _, threads, held in self.children)

    def stop(self):
        """Ends kelp-webd, and with it the namespace and its children."""
        if self.process.poll() is None:
            try:
                os.kill(self.webd_pid, signal.SIGTERM)
                self.process.wait(timeout=20)
            except (AttributeError, ProcessLookupError, subprocess.TimeoutExpired):
                self.process.kill()  # its --kill-child ends the namespace
                self.process.wait()
        for stream in (self.process.stdin, self.process.stdout):
            stream.close()


class FleetTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise AssertionError('the fleet needs root: unshare --pid')
        cls.temp = tempfile.mkdtemp(prefix='kelp-fleet-')
        cls.addClassCleanup(shutil.rmtree, cls.temp, ignore_errors=True)
        with open(os.path.join(cls.temp, 'token'), 'w', encoding='ascii') as out:
            out.write(TOKEN)
        os.chmod(os.path.join(cls.temp, 'token'), 0o600)
        cls.appliances = []
        # What the appliances write on their stderr, printed when the run fails.
        cls.appliance_log = open(os.path.join(cls.temp, 'appliances.log'), 'wb')
        cls.addClassCleanup(cls.appliance_log.close)
        for index in range(APPLIANCES):
            appliance = Appliance(index, cls.temp, cls.appliance_log)
            cls.addClassCleanup(appliance.stop)
            cls.appliances.append(appliance)
        for appliance in cls.appliances:
            appliance.wait_ready()
        cls.by_target = {appliance.target: appliance for appliance in cls.appliances}
        cls.roles = APPLIANCES >= ROLES_NEEDED
        cls.start_prometheus()
        cls.scrape_phase()

    @classmethod
    def start_prometheus(cls):
        with open(PATHS.rules, encoding='utf-8') as shipped:
            cls.rules_text = shipped.read()
        rules = os.path.join(cls.temp, 'rules.yml')
        with open(rules, 'w', encoding='utf-8') as out:
            out.write(shortened(cls.rules_text, TEST_FOR))
        targets = ', '.join("'%s'" % appliance.target for appliance in cls.appliances)
        config = os.path.join(cls.temp, 'prometheus.yml')
        for _ in range(3):
            cls.prometheus_port = free_port()
            with open(config, 'w', encoding='utf-8') as out:
                out.write('global:\n'
                          '  scrape_interval: %ds\n'
                          '  scrape_timeout: %ds\n'
                          '  evaluation_interval: %ds\n'
                          'rule_files: [%s]\n'
                          'scrape_configs:\n'
                          '  - job_name: kelp\n'
                          '    authorization:\n'
                          '      credentials_file: %s\n'
                          '    static_configs:\n'
                          '      - targets: [%s]\n'
                          '  - job_name: prometheus\n'
                          '    static_configs:\n'
                          "      - targets: ['127.0.0.1:%d']\n"
                          % (SCRAPE_SECONDS, SCRAPE_SECONDS, SCRAPE_SECONDS, rules,
                             os.path.join(cls.temp, 'token'), targets, cls.prometheus_port))
            log = open(os.path.join(cls.temp, 'prometheus.log'), 'wb')
            cls.addClassCleanup(log.close)
            prometheus = subprocess.Popen(
                ['/usr/bin/prometheus', '--config.file=' + config,
                 '--storage.tsdb.path=' + os.path.join(cls.temp, 'data'),
                 '--web.listen-address=127.0.0.1:%d' % cls.prometheus_port,
                 '--log.level=warn'],
                stdout=log, stderr=subprocess.STDOUT, preexec_fn=end_with_this_process)
            cls.addClassCleanup(cls.end_prometheus, prometheus)
            if prometheus_ready(prometheus, cls.prometheus_port, READY_SECONDS):
                return
        raise AssertionError('prometheus exited on three ports')

    @staticmethod
    def end_prometheus(prometheus):
        if prometheus.poll() is None:
            prometheus.terminate()
            try:
                prometheus.wait(timeout=20)
            except subprocess.TimeoutExpired:
                prometheus.kill()
                prometheus.wait()

    @classmethod
    def query(cls, expression):
        """The instant vector of `expression`: [(labels, value)]."""
        url = 'http://127.0.0.1:%d/api/v1/query?%s' % (
            cls.prometheus_port, urllib.parse.urlencode({'query': expression}))
        status, body = http_get(url)
        if status != 200:
            raise AssertionError('%s: %d %r' % (expression, status, body))
        answer = json.loads(body)
        return [(item['metric'], float(item['value'][1])) for item in answer['data']['result']]

    @classmethod
    def by_instance(cls, expression):
        return {labels['instance']: value for labels, value in cls.query(expression)}

    @classmethod
    def scrape_phase(cls):
        """Every appliance up; the stopped one stopped once scraped; two
        minutes of scrapes at the least, and until the alerts have fired."""
        wait_until(lambda: len([v for v in cls.by_instance('up{job="kelp"}').values() if v == 1])
                   == APPLIANCES, READY_SECONDS, 'every appliance up')
        cls.first_up = time.monotonic()
        cls.ticks = {a.target: cpu_ticks(a.webd_pid) for a in cls.appliances}
        if cls.roles:
            cls.stopped = cls.appliances[STOPPED_AT]
            cls.stopped.stop()
        deadline = cls.first_up + RUN_SECONDS
        time.sleep(max(0.0, deadline - time.monotonic()))
        cls.window = '%ds' % (time.monotonic() - cls.first_up)
        if cls.roles:
            wait_until(lambda: len(cls.firing()) >= 3, ALERT_SECONDS, 'the alerts to fire')
        cls.window = '%ds' % (time.monotonic() - cls.first_up)
        cls.ticks = {target: cpu_ticks(cls.by_target[target].webd_pid) - ticks
                     for target, ticks in cls.ticks.items()
                     if not cls.roles or target != cls.stopped.target}

    @classmethod
    def firing(cls):
        return {(labels['alertname'], labels.get('instance'))
                for labels, _ in cls.query('ALERTS{alertstate="firing"}')}

    def target_of(self, index):
        return self.appliances[index].target

    def require_roles(self):
        if not self.roles:
            self.skipTest('fewer appliances than roles')

    def test_every_target_up_on_every_scrape_within_its_timeout(self):
        live = 'job="kelp"'
        if self.roles:
            live += ', instance!="%s"' % self.stopped.target
        scrapes = self.by_instance('count_over_time(up{%s}[%s])' % (live, self.window))
        self.assertEqual(len(scrapes), APPLIANCES - (1 if self.roles else 0))
        fewest = (RUN_SECONDS // SCRAPE_SECONDS) - 2
        self.assertEqual({t: n for t, n in scrapes.items() if n < fewest}, {})
        lowest = self.by_instance('min_over_time(up{%s}[%s])' % (live, self.window))
        self.assertEqual({t: v for t, v in lowest.items() if v != 1}, {})
        longest = self.by_instance('max_over_time(scrape_duration_seconds{%s}[%s])'
                                   % (live, self.window))
        self.assertEqual({t: v for t, v in longest.items() if v >= SCRAPE_SECONDS}, {})

    def test_series_of_each_appliance_within_their_bound(self):
        samples = self.by_instance('max_over_time(scrape_samples_scraped{job="kelp"}[%s])'
                                   % self.window)
        for target, count in samples.items():
            bound = series_bound(self.by_target[target].limit)
            self.assertLessEqual(count, bound, target)
        self.require_roles()
        cut = self.target_of(CUT_AT)
        names = self.by_instance('count by (instance) (kelp_command_threads)')
        self.assertEqual(names[cut], CUT_BOUND + 1)
        dropped = self.by_instance('kelp_command_names_dropped')
        self.assertGreaterEqual(dropped[cut], CUT_NAMES - CUT_BOUND)
        self.assertEqual({t: v for t, v in dropped.items() if t != cut and v != 0}, {})

    def test_recording_rules_answer_what_the_appliances_hold(self):
        rules = dict(recording_rules(self.rules_text))
        self.assertIn('instance:kelp_tasks_d:sum', rules)
        # Each rule records its expression's series under its own name (the
        # values move between the evaluation and the query: they are checked
        # against the appliances below).
        for record, expr in rules.items():
            recorded = sorted(sorted((k, v) for k, v in labels.items() if k != '__name__')
                              for labels, _ in self.query(record))
            direct = sorted(sorted((k, v) for k, v in labels.items() if k != '__name__')
                            for labels, _ in self.query(expr))
            self.assertEqual(recorded, direct, record)
        self.require_roles()
        self.assertEqual(self.by_instance('instance:kelp_tasks_d:sum'),
                         {self.target_of(D_AT): HELD_IN_D})
        listed = [a for a in self.appliances
                  if a.index not in (FAILING_AT, STOPPED_AT)]
        threads = self.query('command:kelp_command_threads:sum{command="%s"}' % SHARED)
        self.assertEqual([v for _, v in threads], [sum(a.shared_threads() for a in listed)])
        tasks = self.by_instance('kelp_list_tasks')
        for index in MANY_AT:
            self.assertGreaterEqual(tasks[self.target_of(index)], MANY_THREADS)
        # Beside its children an appliance runs kelp-webd's few threads.
        known = sum(a.children_tasks() for a in listed)
        fleet = [v for _, v in self.query('job:kelp_list_tasks:sum')]
        self.assertEqual(len(fleet), 1)
        self.assertGreaterEqual(fleet[0], known)
        self.assertLessEqual(fleet[0], known + 32 * len(listed))
        top = self.query('instance:kelp_command_cpu_ratio:top5')
        per_instance = {}
        for labels, _ in top:
            per_instance[labels['instance']] = per_instance.get(labels['instance'], 0) + 1
        self.assertEqual(len(per_instance), len(listed))
        self.assertEqual({t: n for t, n in per_instance.items() if n > 5}, {})
        self.assertEqual([v for _, v in self.query('job:kelp_list_failing:count')], [1])
        hostile = self.query('kelp_command_threads{instance="%s"}' % self.target_of(HOSTILE_AT))
        self.assertIn((HOSTILE_LABEL, 2.0), [(labels['command'], v) for labels, v in hostile])

    def test_alerts_fire_for_the_appliance_that_deserves_each(self):
        self.require_roles()
        self.assertEqual(self.firing(), {
            ('KelpListFailing', self.target_of(FAILING_AT)),
            ('KelpTargetDown', self.stopped.target),
            ('KelpThreadsInD', self.target_of(D_AT)),
        })

    def test_the_rules_loaded_are_the_shipped_ones_with_shorter_waits(self):
        with open(os.path.join(self.temp, 'rules.yml'), encoding='utf-8') as loaded:
            changed = [(a, b) for a, b in zip(self.rules_text.splitlines(),
                                              loaded.read().splitlines()) if a != b]
        self.assertEqual(len(changed), 4)
        for shipped, loaded in changed:
            self.assertRegex(shipped, r'^\s+for: \d+m$')
            self.assertRegex(loaded, r'^\s+for: %s$' % TEST_FOR)

    @classmethod
    def tearDownClass(cls):
        if PATHS.figures:
            cls.print_figures()

    @classmethod
    def print_figures(cls):
        """The run's figures: per target, the median of its scrape durations
        and their 99th percentile; Prometheus' series and samples; each
        appliance's CPU per scrape. The many-threaded appliances apart, the
        failing and the stopped left out."""
        w = cls.window
        ticks = os.sysconf('SC_CLK_TCK')
        scrapes = cls.by_instance('count_over_time(up{job="kelp"}[%s])' % w)
        p50 = cls.by_instance('quantile_over_time(0.5, scrape_duration_seconds{job="kelp"}[%s])'
                              % w)
        p99 = cls.by_instance('quantile_over_time(0.99, scrape_duration_seconds{job="kelp"}[%s])'
                              % w)
        cpu = {t: 1000.0 * n / ticks / scrapes[t] for t, n in cls.ticks.items()}
        left_out = (FAILING_AT, STOPPED_AT) if cls.roles else ()
        many = [a.target for a in cls.appliances if cls.roles and a.index in MANY_AT]
        rest = [a.target for a in cls.appliances
                if a.target not in many and a.index not in left_out]

        def spread(values):
            values = sorted(values)
            return '%.3f..%.3f (median %.3f)' % (values[0], values[-1], values[len(values) // 2])
        print('\nfleet of %d, %s of scrapes' % (APPLIANCES, w))
        for label, targets in (('the others', rest), ('%d threads' % MANY_THREADS, many)):
            if targets:
                print('%s (%d): scrape p50 %s s, p99 %s s, CPU per scrape %s ms'
                      % (label, len(targets), spread(p50[t] for t in targets),
                         spread(p99[t] for t in targets), spread(cpu[t] for t in targets)))
        series = cls.query('prometheus_tsdb_head_series')[0][1]
        kelp = cls.query('count({job="kelp"})')[0][1]
        rate = cls.query('rate(prometheus_tsdb_head_samples_appended_total[1m])')[0][1]
        print('prometheus: %d head series (%d of job kelp), %.1f samples/s appended'
              % (series, kelp, rate))


class FleetQueriesTest(unittest.TestCase):
    """The README and docs/prometheus.md show the fleet queries that the
    rules file records, in its order: quick, without a fleet."""

    def test_the_readme_shows_the_fleet_queries_the_rules_record(self):
        expected = ''.join('%s\n' % expr for _, expr in recording_rules(self.rules_text()))
        for path in (PATHS.docs, PATHS.readme):
            with open(path, encoding='utf-8') as doc:
                block = marked_block(doc.read(), path)
            queries = ''.join(line + '\n' for line in block.splitlines()
                              if line and not line.startswith('#'))
            self.assertEqual(queries, expected, path)

    @staticmethod
    def rules_text():
        with open(PATHS.rules, encoding='utf-8') as shipped:
            return shipped.read()


def leftovers(temp):
    """Processes of this run still there: named after it, or started with a
    path in one of its temporary folders."""
    found = []
    for entry in os.listdir('/proc'):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open('/proc/%s/comm' % entry, 'rb') as comm:
                name = comm.read()
            with open('/proc/%s/cmdline' % entry, 'rb') as cmdline:
                line = cmdline.read()
        except OSError:
            continue
        if name.startswith(RUN.encode()) or temp.encode() in line:
            found.append((int(entry), name.strip(), line[:120]))
    return found


def main():
    global APPLIANCES
    parser = argparse.ArgumentParser(add_help=False)
    for option in ('--webd', '--module', '--failing-module', '--child', '--rules', '--docs',
                   '--readme'):
        parser.add_argument(option, required=True)
    parser.add_argument('--appliances', type=int)
    known, rest = parser.parse_known_args()
    for tool in ('/usr/bin/prometheus', '/usr/bin/promtool', '/usr/bin/unshare'):
        if not os.access(tool, os.X_OK):
            sys.exit('fleet_test: no %s' % tool)
    vars(PATHS).update(vars(known))
    PATHS.figures = known.appliances is not None
    if known.appliances is not None:
        APPLIANCES = known.appliances
    result = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, exit=False).result
    # Every appliance's namespace ends with its kelp-webd; give the kernel a
    # moment to reap them before looking.
    temp = getattr(FleetTest, 'temp', None)
    left = []
    if temp is not None:
        try:
            wait_until(lambda: not leftovers(temp), 20, 'no process left')
        except AssertionError:
            left = leftovers(temp)
        if left or os.path.exists(temp):
            print('fleet_test: left behind: %r, %s exists: %s'
                  % (left, temp, os.path.exists(temp)))
            sys.exit(1)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == '__main__':
    main()
