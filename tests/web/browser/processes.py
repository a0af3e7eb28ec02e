"""The processes that the browser test and the web benchmark start: a
kelp_test_child, reporting its threads on its ready line, and a kelp-webd,
reporting the page's address with its token on its first line."""

import re
import signal
import subprocess


class Child:
    """A running kelp_test_child: its pid and its threads' ids, main first."""

    def __init__(self, executable, arguments):
        self.process = subprocess.Popen([executable] + arguments,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self.process.stdout.readline().decode()
        words = line.split()
        if not words or words[0] != 'ready':
            self.stop()
            raise RuntimeError('the test child did not start: %r' % line)
        self.pid = int(words[1])
        self.tids = [int(w) for w in words[2:]]

    def stop(self):
        """Closes its standard input, which ends it; kills it after 10 s."""
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()


class Webd:
    """kelp-webd run with `arguments` on a loopback port; address is the
    page's address with the token, base the same without it."""

    def __init__(self, webd, arguments, env=None):
        self.process = subprocess.Popen([webd] + arguments, stdout=subprocess.PIPE, env=env)
        self.address = self.process.stdout.readline().decode().strip()
        if not re.match(r'^http://127\.0\.0\.1:\d+/\?token=\S+$', self.address):
            self.stop()
            raise RuntimeError('kelp-webd printed %r' % self.address)
        self.base, self.token = self.address.split('?token=')
        self.port = int(self.base.rstrip('/').rsplit(':', 1)[1])

    def stop(self):
        """Stops it as SIGTERM does; kills it after 15 s."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
