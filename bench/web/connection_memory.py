"""What one connection costs kelp-webd: the server's resident memory with
200 connections that sent nothing, then with 200 that each hold a head of
15 KB not yet ended (95 header lines), per connection.

    python3 bench/web/connection_memory.py --build build/default
"""
import argparse
import re
import socket
import subprocess
import time

CONNECTIONS = 200


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    args = parser.parse_args()
    server = subprocess.Popen(
        [f"{args.build}/bin/kelp-webd", "--listen", "127.0.0.1:0",
         f"{args.build}/module/KELP.Core.System.Process.so"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    first = server.stdout.readline().decode()
    port = int(re.match(r"http://127\.0\.0\.1:(\d+)/", first).group(1))
    try:
        # Both rounds well within the 3 s a silent connection is given.
        time.sleep(0.5)
        before = resident_kib(server.pid)
        idle = [socket.create_connection(("127.0.0.1", port)) for _ in range(CONNECTIONS)]
        time.sleep(1)
        with_idle = resident_kib(server.pid)
        for connection in idle:
            connection.close()
        time.sleep(1)
        between = resident_kib(server.pid)
        head = b"GET / HTTP/1.1\r\nHost: a\r\n" + b"".join(
            b"X-%d: %s\r\n" % (i, b"v" * 150) for i in range(95))
        held = []
        for _ in range(CONNECTIONS):
            connection = socket.create_connection(("127.0.0.1", port))
            connection.sendall(head)
            held.append(connection)
        time.sleep(1)
        with_heads = resident_kib(server.pid)
        for connection in held:
            connection.close()
    finally:
        server.terminate()
        server.wait()
    print(f"{CONNECTIONS} idle connections: {(with_idle - before) / CONNECTIONS:.1f} KiB each; "
          f"with a {len(head)}-byte head held: {(with_heads - between) / CONNECTIONS:.1f} KiB each")


if __name__ == "__main__":
    main()
