"""kelp-webd's /metrics scraped by Debian's own Prometheus.

    /usr/bin/python3 prometheus_test.py --webd WEBD --module MODULE.so \
        --child kelp_test_child [unittest arguments]

Starts test children with known threads and names (one of them hostile),
kelp-webd with a token file on a free loopback port, and prometheus on
another with a temporary configuration and storage folder: one job scraping
with the token, one without. Reads what Prometheus stored through its HTTP
query API, and checks a raw scrape with promtool.
"""

import argparse
import ctypes
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

PATHS = argparse.Namespace(webd=None, module=None, child=None)


def run_prefix(pid):
    """The prefix of the names of this run's children: the process id, which
    no other running process has, in base 36 after a "k" (at most 7 bytes),
    as the C++ tests' runPrefix() makes it."""
    digits = ''
    while True:
        pid, digit = divmod(pid, 36)
        digits = '0123456789abcdefghijklmnopqrstuvwxyz'[digit] + digits
        if pid == 0:
            return 'k' + digits + '.'


# Names carry this run's prefix, so that a run beside another finds its own.
# At most 14 bytes, so that the module names the threads from their stat.
RUN = run_prefix(os.getpid())
WORKER = RUN + 'prom'
WORKER_THREADS = 5  # the main thread, named after the program, and four workers
# Markup, a quote, a backslash-n, a real newline and c3 41 (a lead byte that
# A does not continue): 7 bytes after the prefix.
HOSTILE = RUN.encode() + b'<"\\n\n\xc3A'
# What the label value must be: valid UTF-8 kept, c3 replaced by U+FFFD.
HOSTILE_LABEL = RUN + '<"\\n\n\ufffdA'
# A series for every name the machine runs, however many: the children's
# small threads are never merged into "other".
METRICS_COMMANDS = '100000'

TOKEN = 'a1b2c3d4' * 8  # 256 bits in hex
# Prometheus caps a scrape's timeout at its interval, and a list call lasts
# its one-second CPU window plus the reading: an interval of 1 s would time
# out every scrape that starts a call of its own.
# On two busy cores a call takes more than another second: 5 s leaves room.
SCRAPE_INTERVAL = '5s'
READY_SECONDS = 30  # for a child, kelp-webd or prometheus to say it is ready
QUERY_SECONDS = 60  # for Prometheus to hold what the test waits for
PR_SET_PDEATHSIG = 1


def end_with_this_process():
    """Run in each child before it starts: SIGTERM when the test itself is
    killed (a ctest timeout), which leaves its cleanups unrun."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def free_port():
    """A loopback port free at the time of asking."""
    with socket.socket() as probe:
        probe.bind(('127.0.0.1', 0))
        return probe.getsockname()[1]


def read_line(process, seconds, what):
    """The first line `process` writes on its stdout, within `seconds`."""
    deadline = time.monotonic() + seconds
    line = b''
    fd = process.stdout.fileno()
    while not line.endswith(b'\n'):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise AssertionError('%s wrote no line within %d s' % (what, seconds))
        chunk = os.read(fd, 1)
        if not chunk:
            raise AssertionError('%s ended before its first line: %r' % (what, line))
        line += chunk
    return line.decode(errors='replace').strip()


def end(process, signal_number):
    """Ends `process` with `signal_number`; kills it after 10 s."""
    if process.poll() is None:
        process.send_signal(signal_number)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    for stream in (process.stdin, process.stdout):
        if stream is not None:
            stream.close()


def http_get(url, token=None, timeout=10):
    """(status, body bytes) of a GET of `url`."""
    request = urllib.request.Request(url)
    if token is not None:
        request.add_header('Authorization', 'Bearer ' + token)
    try:
        with urllib.request.urlopen(request, timeout=timeout) as response:
            return response.status, response.read()
    except urllib.error.HTTPError as error:
        return error.code, error.read()


def wait_until(condition, seconds, message):
    """condition()'s first true value within `seconds`."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError('timed out after %d s waiting for %s' % (seconds, message))
        time.sleep(0.2)


def prometheus_ready(process, port, seconds):
    """Whether the prometheus `process` answers ready on `port` within
    `seconds`; False when it exits first, as it does when another program
    took the port between free_port() and its bind."""
    ready = 'http://127.0.0.1:%d/-/ready' % port

    def is_ready():
        if process.poll() is not None:
            return 'exited'
        try:
            return http_get(ready, timeout=1)[0] == 200
        except OSError:
            return False
    return wait_until(is_ready, seconds, 'prometheus to be ready') is True


class PrometheusTest(unittest.TestCase):

    @classmethod
    def start(cls, arguments, **kwargs):
        """Starts `arguments`; ended with SIGTERM whatever happens later."""
        process = subprocess.Popen(arguments, preexec_fn=end_with_this_process, **kwargs)
        cls.addClassCleanup(end, process, signal.SIGTERM)
        return process

    @classmethod
    def start_child(cls, arguments):
        """A kelp_test_child; its thread ids, the main thread first."""
        process = cls.start([PATHS.child] + arguments, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE)
        words = read_line(process, READY_SECONDS, 'the test child').split()
        if not words or words[0] != 'ready':
            raise AssertionError('the test child did not start: %r' % words)
        return [int(word) for word in words[2:]]

    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.mkdtemp(prefix='kelp-prometheus-')
        cls.addClassCleanup(shutil.rmtree, cls.temp, ignore_errors=True)
        cls.worker_tids = cls.start_child(
            ['--threads', str(WORKER_THREADS), '--name', WORKER])
        cls.hostile_tids = cls.start_child([b'--threads', b'2', b'--name', HOSTILE])

        cls.token_file = os.path.join(cls.temp, 'token')
        with open(cls.token_file, 'w', encoding='ascii') as out:
            out.write(TOKEN)
        os.chmod(cls.token_file, 0o600)
        webd = cls.start([PATHS.webd, '--listen', '127.0.0.1:0', '--token-file',
                          cls.token_file, '--metrics-commands', METRICS_COMMANDS, PATHS.module],
                         stdout=subprocess.PIPE)
        address = read_line(webd, READY_SECONDS, 'kelp-webd')
        cls.webd_port = int(address.split('/')[2].rsplit(':', 1)[1])
        cls.metrics_url = 'http://127.0.0.1:%d/metrics' % cls.webd_port

        cls.start_prometheus()

    @classmethod
    def start_prometheus(cls):
        target = "['127.0.0.1:%d']" % cls.webd_port
        config = os.path.join(cls.temp, 'prometheus.yml')
        with open(config, 'w', encoding='utf-8') as out:
            out.write('global:\n'
                      '  scrape_interval: %s\n'
                      '  scrape_timeout: %s\n'
                      'scrape_configs:\n'
                      '  - job_name: kelp\n'
                      '    authorization:\n'
                      '      credentials_file: %s\n'
                      '    static_configs:\n'
                      '      - targets: %s\n'
                      '  - job_name: kelp-no-token\n'
                      '    static_configs:\n'
                      '      - targets: %s\n'
                      % (SCRAPE_INTERVAL, SCRAPE_INTERVAL, cls.token_file, target, target))
        cls.prometheus_log = open(os.path.join(cls.temp, 'prometheus.log'), 'wb')
        cls.addClassCleanup(cls.prometheus_log.close)
        # The port is free when asked for, but another program on the machine
        # may take it before prometheus binds it: then prometheus exits, and
        # another port is tried.
        for _ in range(3):
            cls.prometheus_port = free_port()
            cls.prometheus = cls.start(
                ['/usr/bin/prometheus', '--config.file=' + config,
                 '--storage.tsdb.path=' + os.path.join(cls.temp, 'data'),
                 '--web.listen-address=127.0.0.1:%d' % cls.prometheus_port,
                 '--log.level=warn'],
                stdout=cls.prometheus_log, stderr=subprocess.STDOUT)
            if prometheus_ready(cls.prometheus, cls.prometheus_port, READY_SECONDS):
                return
        raise AssertionError('prometheus exited on three ports: ' + cls.log())

    @classmethod
    def log(cls):
        with open(os.path.join(cls.temp, 'prometheus.log'), 'rb') as log:
            return log.read().decode(errors='replace')

    def query(self, expression):
        """The instant vector of `expression`: [(labels, value)]."""
        url = 'http://127.0.0.1:%d/api/v1/query?%s' % (
            self.prometheus_port, urllib.parse.urlencode({'query': expression}))
        status, body = http_get(url)
        self.assertEqual(status, 200, body)
        answer = json.loads(body)
        self.assertEqual(answer['status'], 'success', answer)
        return [(item['metric'], float(item['value'][1])) for item in answer['data']['result']]

    def command_threads(self, name):
        """kelp_command_threads of command `name` in the job with the token."""
        for labels, value in self.query('kelp_command_threads{job="kelp"}'):
            if labels.get('command') == name:
                return value
        return None

    def test_target_with_the_token_is_up_and_without_it_down(self):
        def ups():
            found = {labels['job']: value for labels, value in self.query('up')}
            return found if len(found) == 2 else None
        wait_until(lambda: ups() == {'kelp': 1.0, 'kelp-no-token': 0.0}, QUERY_SECONDS,
                   'up 1 with the token and 0 without it')
        # And every scrape so far succeeded, not one now and then: a scrape
        # whose call outlasts the timeout is reported as up 0.
        wait_until(lambda: [value for _, value in self.query('count_over_time(up{job="kelp"}[1m])')
                            if value >= 3],
                   QUERY_SECONDS, 'three scrapes with the token')
        self.assertEqual(self.query('min_over_time(up{job="kelp"}[1m])')[0][1], 1.0)

    def test_threads_of_a_command_as_the_child_has_them(self):
        # The main thread keeps the program's name; every other one is named.
        wait_until(lambda: self.command_threads(WORKER) == len(self.worker_tids) - 1,
                   QUERY_SECONDS, 'kelp_command_threads of %s' % WORKER)
        self.assertEqual(len(self.worker_tids), WORKER_THREADS)

    def test_hostile_name_stored_as_the_rule_gives_it(self):
        wait_until(lambda: self.command_threads(HOSTILE_LABEL) == len(self.hostile_tids) - 1,
                   QUERY_SECONDS, 'kelp_command_threads of %r' % HOSTILE_LABEL)

    def test_raw_scrape_passes_promtool(self):
        status, body = http_get(self.metrics_url, TOKEN)
        self.assertEqual(status, 200)
        self.assertIn(b'kelp_list_success 1\n', body)
        # The hostile name as the format writes it: quote, backslash and
        # newline escaped, c3 replaced by U+FFFD.
        written = (RUN + '<\\"\\\\n\\n\ufffdA').encode()
        self.assertIn(b'kelp_command_threads{command="' + written + b'"} 1\n', body)
        check = subprocess.run(['/usr/bin/promtool', 'check', 'metrics'], input=body,
                               capture_output=True, timeout=30, check=False)
        self.assertEqual((check.returncode, check.stdout, check.stderr), (0, b'', b''))

    def test_scrape_without_the_token_is_refused(self):
        status, body = http_get(self.metrics_url)
        self.assertEqual(status, 401)
        self.assertNotIn(b'kelp_', body)


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument('--webd', required=True)
    parser.add_argument('--module', required=True)
    parser.add_argument('--child', required=True)
    known, rest = parser.parse_known_args()
    for tool in ('/usr/bin/prometheus', '/usr/bin/promtool'):
        if not os.access(tool, os.X_OK):
            sys.exit('prometheus_test: no %s: it needs the Debian package prometheus' % tool)
    PATHS.webd, PATHS.module, PATHS.child = known.webd, known.module, known.child
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
