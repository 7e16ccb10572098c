#!/usr/bin/env python3
"""PonderixSrv.exe while accepting keeps failing with connections waiting: the Wine server that
does the server's socket work is left without a free descriptor, as on a machine that has run
out of them. The listener must neither spin nor go deaf: the main thread's timers (here a
БУ-4263-М's poll timer at 100 ms) keep their period, a client connected before goes on getting
its packets, the run of failures is told once, and once descriptors are free again every
client that waited, and a new one, is served.

The descriptor limit is the Wine server's, which every Wine program of the prefix shares: this
scenario runs alone (RUN_SERIAL) and starts no Wine program while the limit is lowered."""
import os
import resource
import socket
import time

import pxlib
from pxlib import ServerTest, conf_text, free_tcp_port, model_keys
from pxproc import cpu_since, thread_times, wineserver_pid

POLL_MS = 100
SHORTAGE_S = 3.0
WAITING = 4


def lowest_free_fd(pid):
    used = {int(fd) for fd in os.listdir(f"/proc/{pid}/fd")}
    n = 0
    while n in used:
        n += 1
    return n


def packets_within(sock, timeout):
    """Whole packets read from sock until timeout passes, or None when it closed."""
    sock.settimeout(0.2)
    data = b""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            chunk = sock.recv(4096)
        except socket.timeout:
            continue
        if not chunk:
            return None
        data += chunk
    return data.count(b"}")


def first_packet(sock, timeout):
    """True once a whole packet came on sock within timeout."""
    data = b""
    end = time.monotonic() + timeout
    while True:
        start = data.find(b"{")
        if start >= 0 and data.find(b"}", start) > 0:
            return True
        left = end - time.monotonic()
        if left <= 0:
            return False
        sock.settimeout(left)
        try:
            chunk = sock.recv(4096)
        except socket.timeout:
            return False
        if not chunk:
            return False
        data += chunk


class AcceptShortage(ServerTest):
    def test_no_spin_while_accept_fails_and_everyone_served_after(self):
        ws = wineserver_pid(os.environ["WINEPREFIX"])
        if ws is None:
            self.skipTest("no Wine server of this prefix found")
        com = 31
        sim = self.sim("bu4263m", com, weight=3.0, mode="poll")
        keys = model_keys("bu4263m", BU4253MX_INTERVAL_WEIGHT=POLL_MS)
        port = free_tcp_port()
        srv = self.server("shortage", conf_text(port, [(com, 0, keys)]), start=False)
        srv.start(env={"WINEDEBUG": "warn+seh"})
        self.assertTrue(pxlib.wait_until(lambda: srv.port_label() == str(port), 20), "server did not listen")
        early = socket.create_connection(("127.0.0.1", port))
        self.addCleanup(early.close)
        self.assertTrue(first_packet(early, 5), "the first client got no packet")
        self.assertTrue(pxlib.wait_until(lambda: len(sim.requests()) >= 5, 10), "the unit is not polled")

        soft, hard = resource.prlimit(ws, resource.RLIMIT_NOFILE)
        waiting = []
        try:
            resource.prlimit(ws, resource.RLIMIT_NOFILE, (lowest_free_fd(ws), hard))
            for _ in range(WAITING):
                # The system completes these in the listen queue; the server cannot take them.
                waiting.append(socket.create_connection(("127.0.0.1", port), timeout=5))
            pids = [ws] + pxlib.server_processes(srv.dir)
            before, t0 = [thread_times(p) for p in pids], time.monotonic()
            during = packets_within(early, SHORTAGE_S)
            used, t1 = sum(cpu_since(p, c) for p, c in zip(pids, before)), time.monotonic()
            polls = [t for t in sim.requests() if t0 <= t <= t1]
        finally:
            resource.prlimit(ws, resource.RLIMIT_NOFILE, (soft, hard))
        for s in waiting:
            self.addCleanup(s.close)
        cpu = used / (t1 - t0) * 100
        print(f"[ figures ] {t1 - t0:.1f} s without descriptors, {WAITING} connections waiting: server and "
              f"Wine server {cpu:.0f} % of a core, {len(polls)} polls at {POLL_MS} ms "
              f"(expected {int((t1 - t0) * 1000 / POLL_MS)}), {during} packets to the client connected before",
              flush=True)

        expected = (t1 - t0) * 1000 / POLL_MS
        # CPU time, not the clock: a busy machine does not make it grow. A listener that asks
        # again at once takes about 70 %; one that waits between attempts about 2 %.
        self.assertLess(cpu, 25, "the server spins while accepting fails")
        self.assertGreaterEqual(len(polls), expected / 2, "the main thread's poll timer lost its period")
        self.assertIsNotNone(during, "the client connected before was dropped")
        self.assertGreaterEqual(during, 2, "the client connected before got no packets meanwhile")
        self.assertTrue(srv.running())
        for i, s in enumerate(waiting):
            self.assertTrue(first_packet(s, 5), f"waiting client {i} was not served once descriptors were free")
        late = socket.create_connection(("127.0.0.1", port))
        self.addCleanup(late.close)
        self.assertTrue(first_packet(late, 5), "a new client was not served")
        # Wine shows each line of the debugger output as it is written, then again as raised.
        told = [line for line in srv.output().splitlines() if ":OutputDebugString" in line]
        self.assertEqual(sum("accept failed" in line for line in told), 1, "the run of failures is told once")
        self.assertEqual(sum("accepted again" in line for line in told), 1, "the recovery is told once")


if __name__ == "__main__":
    pxlib.main()
