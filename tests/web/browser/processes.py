"""The processes that the browser test and the web benchmark start: a
kelp_test_child, reporting its threads on its ready line, and a kelp-webd,
reporting the page's address with its token on its first line.

Each first line is read with a deadline: a process that never prints it
fails its caller in seconds (and is ended), not at the test's timeout."""

import os
import re
import select
import signal
import subprocess
import time

# Both print their line once set up: a child after starting its threads, the
# server after binding; a few seconds covers a loaded machine many times.
FIRST_LINE_SECONDS = 10.0


def read_first_line(process, what, timeout=FIRST_LINE_SECONDS):
    """The first line `process` writes to its stdout pipe, within timeout
    seconds; raises RuntimeError on a timeout or an early end."""
    fd = process.stdout.fileno()
    deadline = time.monotonic() + timeout
    line = b''
    while not line.endswith(b'\n'):
        left = deadline - time.monotonic()
        if left <= 0:
            raise RuntimeError('%s printed no first line within %.0f s (so far %r)'
                               % (what, timeout, line))
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            continue
        # One byte at a time: nothing past the line is taken from the pipe.
        byte = os.read(fd, 1)
        if not byte:
            raise RuntimeError('%s ended before its first line (exit %r, so far %r)'
                               % (what, process.wait(), line))
        line += byte
    return line.decode(errors='replace')


class Child:
    """A running kelp_test_child: its pid and its threads' ids, main first."""

    def __init__(self, executable, arguments):
        self.process = subprocess.Popen([executable] + arguments,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            line = read_first_line(self.process, 'the test child')
            words = line.split()
            if not words or words[0] != 'ready':
                raise RuntimeError('the test child did not start: %r' % line)
        except BaseException:
            # A child that never said ready is not waited for.
            self.process.kill()
            self.stop()
            raise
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
        try:
            self.address = read_first_line(self.process, 'kelp-webd').strip()
            if not re.match(r'^http://127\.0\.0\.1:\d+/\?token=\S+$', self.address):
                raise RuntimeError('kelp-webd printed %r' % self.address)
        except BaseException:
            self.process.kill()
            self.stop()
            raise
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
