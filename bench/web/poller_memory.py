"""kelp-webd's memory against the number of pollers of the list, and a stop
under that load. For each count of pollers: a fresh kelp-webd with the real
module, the machine topped up to the task count with an idle kelp_test_child,
that many clients each asking for the list (gzip, as a browser does) one call
after another for a while; then the server's peak resident memory (VmHWM),
what it holds a few seconds after the pollers stop (VmRSS), and, at the
last count, SIGTERM with the calls in flight, each of which must be answered.

    python3 bench/web/poller_memory.py --build build/default \
        [--tasks 10000] [--pollers 1,8,64,256] [--seconds 8] [--child PATH]

The child that makes the tasks may be of the other word size (--child): a
32-bit process has no room for 10000 thread stacks beside its own.
"""
import argparse
import http.client
import os
import signal
import subprocess
import threading
import time


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def machine_tasks():
    return sum(
        len(os.listdir(f"/proc/{p}/task"))
        for p in os.listdir("/proc")
        if p.isdigit() and os.path.isdir(f"/proc/{p}/task")
    )


def start_server(build):
    server = subprocess.Popen(
        [
            f"{build}/bin/kelp-webd",
            "--listen",
            "127.0.0.1:0",
            f"{build}/module/KELP.Core.System.Process.so",
        ],
        stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL,
        text=True,
    )
    line = server.stdout.readline().strip()
    address, token = line.split("/?token=")
    return server, int(address.rsplit(":", 1)[1]), token


def poll(port, token, until, results, stop_sent):
    while time.monotonic() < until:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        try:
            connection.connect()
        except OSError:
            # Refused once the server stops listening: never a call in flight.
            if stop_sent.is_set():
                return
            continue
        sent_before_stop = not stop_sent.is_set()
        try:
            connection.request(
                "GET",
                "/api?api=KELP.Core.System.Process&version=1&method=list",
                headers={"Authorization": "Bearer " + token, "Accept-Encoding": "gzip"},
            )
            answer = connection.getresponse()
            body = answer.read()
            results.append((sent_before_stop, answer.status, len(body)))
        except (OSError, http.client.HTTPException):
            results.append((sent_before_stop, 0, 0))
            if stop_sent.is_set():
                return
        finally:
            connection.close()


def run(build, pollers, seconds, stop):
    server, port, token = start_server(build)
    results = []
    stop_sent = threading.Event()
    until = time.monotonic() + seconds
    threads = [
        threading.Thread(target=poll, args=(port, token, until, results, stop_sent))
        for _ in range(pollers)
    ]
    for thread in threads:
        thread.start()
    in_flight = None
    if stop:
        time.sleep(seconds / 2)
        peak = status_kib(server.pid, "VmHWM")
        stop_sent.set()
        server.send_signal(signal.SIGTERM)
        for thread in threads:
            thread.join()
        server.wait(60)
        # Calls sent before the stop that got no whole answer.
        in_flight = sum(1 for before, status, _ in results if before and status == 0)
        return peak, None, len(results), in_flight, server.returncode
    for thread in threads:
        thread.join()
    peak = status_kib(server.pid, "VmHWM")
    time.sleep(5)
    after = status_kib(server.pid, "VmRSS")
    server.send_signal(signal.SIGTERM)
    server.wait(60)
    return peak, after, len(results), in_flight, server.returncode


def top_up(args, children):
    """Adds idle children until the machine runs args.tasks tasks: other work
    on the machine comes and goes meanwhile. Returns the count reached."""
    for _ in range(3):
        missing = args.tasks - machine_tasks()
        if missing <= 0:
            break
        child = subprocess.Popen(
            [
                args.child or f"{args.build}/tests/support/kelp_test_child",
                "--threads",
                str(missing),
                "--stack-kib",
                "64",
            ],
            # It lives until its standard input closes.
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            text=True,
        )
        child.stdout.readline()
        children.append(child)
    return machine_tasks()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--tasks", type=int, default=10000)
    parser.add_argument("--pollers", default="1,8,64,256")
    parser.add_argument("--seconds", type=float, default=8)
    parser.add_argument("--child", help="the kelp_test_child that makes the tasks")
    args = parser.parse_args()
    children = []
    try:
        print("| pollers | tasks | calls answered | peak RSS (MiB) | RSS 5 s after (MiB) |")
        print("|---|---|---|---|---|")
        counts = [int(n) for n in args.pollers.split(",")]
        for pollers in counts:
            tasks = top_up(args, children)
            peak, after, calls, _, _ = run(args.build, pollers, args.seconds, False)
            print(
                f"| {pollers} | {tasks} | {calls} | {peak / 1024:.1f} | {after / 1024:.1f} |",
                flush=True,
            )
        top_up(args, children)
        peak, _, calls, lost, code = run(args.build, counts[-1], args.seconds, True)
        print(
            f"SIGTERM with {counts[-1]} pollers: {calls} calls, {lost} sent before the stop "
            f"without an answer, exit status {code}"
        )
    finally:
        for child in children:
            child.kill()
            child.wait()


if __name__ == "__main__":
    main()
