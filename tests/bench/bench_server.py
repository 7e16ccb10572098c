#!/usr/bin/env python3
"""Timed benchmarks of PonderixSrv.exe under Wine; they print figures and assert nothing.

    bench_server.py idle     CPU of the server over 60 s with 0 and with 100 connected clients
    bench_server.py clients  1000 loopback clients: does each get every packet, and at what
                             interval; then again with one extra client that never reads
    bench_server.py ports    eight simulated indicators streaming (at line rate, or --rate
                             frames per second each), then silent: CPU of the server, and
                             CPU per frame received
    bench_server.py latency  a frame's way from its last byte on the serial line to the
                             driver's publish step (serial_latency_bench.exe on COM10/COM11)
    bench_server.py all      the four in turn

Options: --build DIR (a win32 or win64 build folder, default build/win32), --seconds N (the
measuring time of each phase), --short (a quick run: 10 s phases, 200 clients), --rate N
(ports: frames per second of each indicator, 0 = line rate; the БУ-4263-М is then polled
every 1000/N ms instead of streaming), --trace N (ports: also count the server's requests to
the wineserver per frame over N seconds, from a second run with WINEDEBUG=+server; needs the
wineserver's log, PX_WINESERVER_LOG, which a throw-away set-up provides).

Needs a Wine prefix with the COM ports mapped (WINEPREFIX, PX_COM_DIR as scripts/check makes
them; without WINEPREFIX a throw-away prefix is made) and a display (an Xvfb is started when
DISPLAY is unset). CPU is the run time of the threads of the Linux process that runs
PonderixSrv.exe (not the `wine` command that started it), from /proc, as a percentage of one
core; the wineserver's share is printed beside it. Each server listens on a TCP port taken
free at run time (below 32768).
"""
import argparse
import os
import resource
import selectors
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from pxproc import cpu_since, thread_times, wineserver_pid  # noqa: E402  (shared with the e2e tests)


def windows_pid(proc, name):
    """The Linux process that runs a Windows program started as `wine <name>`: the started
    process itself, except for a 64-bit program under the 32-bit loader, which hands it to a
    new process (start.exe /exec) and only waits; then the newest process of that name in
    this Wine prefix (other prefixes may run programs of the same name). None when there is
    no such process: the launcher's own CPU time would read as a false 0 %."""
    def comm(pid):
        try:
            with open(f"/proc/{pid}/comm") as f:
                return f.read().strip()
        except OSError:
            return ""

    def in_prefix(pid):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                return f"WINEPREFIX={os.environ['WINEPREFIX']}".encode() in f.read().split(b"\0")
        except OSError:
            return False
    if comm(proc.pid) == name:
        return proc.pid
    found = [int(p) for p in os.listdir("/proc") if p.isdigit() and comm(p) == name and in_prefix(p)]
    return max(found, key=lambda p: os.stat(f"/proc/{p}").st_mtime) if found else None


def server_pid(srv):
    return windows_pid(srv.proc, "PonderixSrv.exe")


def stop_server(srv):
    """Ends a server by its process id: srv.kill() ends the started process, which for a
    64-bit build is only the launcher; the program's own process would keep running, with its
    broadcast and its windows, through the next phases."""
    pid = server_pid(srv) if srv.running() else None
    if pid and pid != srv.proc.pid:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
        end = time.monotonic() + 10
        while os.path.exists(f"/proc/{pid}") and time.monotonic() < end:
            time.sleep(0.05)
    srv.kill()


def context_switches(pid):
    """How often the process's threads went off a core, waiting or pre-empted: the cost of a
    frame under Wine is mostly such hand-overs, and unlike CPU time their count does not
    depend on how busy the machine is."""
    total = 0
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{task}/status") as f:
                    for line in f:
                        if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                            total += int(line.split()[1])
            except OSError:
                continue
    except OSError:
        pass
    return total


class Measure:
    def __init__(self, pids):
        self.pids = pids

    def __enter__(self):
        self.t0 = time.monotonic()
        self.c0 = [thread_times(p) if p else {} for p in self.pids]
        self.s0 = [context_switches(p) if p else 0 for p in self.pids]
        return self

    def __exit__(self, *exc):
        self.elapsed = time.monotonic() - self.t0
        self.percent = [cpu_since(p, c) / self.elapsed * 100 if p else float("nan")
                        for p, c in zip(self.pids, self.c0)]
        self.switches = [context_switches(p) - s if p else 0 for p, s in zip(self.pids, self.s0)]


def setup_environment(build):
    """pxlib's environment for a build folder; a throw-away prefix and Xvfb when missing."""
    env = os.environ
    env.setdefault("PX_E2E_SERVER", os.path.join(build, "server", "PonderixSrv.exe"))
    env.setdefault("PX_E2E_PROBE", os.path.join(build, "tests", "tools", "pxprobe.exe"))
    env.setdefault("PX_E2E_CLIENT", os.path.join(build, "tests", "tools", "pxclient.exe"))
    env.setdefault("PX_E2E_WORK", os.path.join(build, "tests", "bench", "work"))
    env.setdefault("PX_E2E_OUT", os.path.join(build, "test-output", "bench"))
    cleanup = []
    if not env.get("WINEPREFIX") or not env.get("DISPLAY"):
        tmp = tempfile.mkdtemp(prefix="px-bench.")
        script = f'''. "{ROOT}/tests/lib/pxwine.sh"
            export WINEPREFIX="${{WINEPREFIX:-{tmp}/wine}}"
            # On the user's own display the prefix's windows stay with its window manager.
            px_make_prefix "$(px_window_mode)" >/dev/null 2>&1 || exit 1
            if [ -z "${{DISPLAY:-}}" ]; then px_start_xvfb || exit 1; fi
            px_start_wineserver "{tmp}/wineserver.log"
            echo "PX_WINESERVER_LOG={tmp}/wineserver.log"
            echo "WINEPREFIX=$WINEPREFIX"; echo "PX_COM_DIR=$PX_COM_DIR"; echo "DISPLAY=$DISPLAY"
            echo "XVFB=${{PX_XVFB_PID:-}}"
            disown -a'''
        out = subprocess.run(["bash", "-c", script], stdout=subprocess.PIPE, text=True, check=True).stdout
        values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        for key in ("WINEPREFIX", "PX_COM_DIR", "DISPLAY", "PX_WINESERVER_LOG"):
            env[key] = values[key]

        def stop():
            subprocess.run(["wineserver", "-k"], env=dict(env), stderr=subprocess.DEVNULL)
            if values.get("XVFB"):
                try:
                    os.kill(int(values["XVFB"]), 15)
                except OSError:
                    pass
            shutil.rmtree(tmp, ignore_errors=True)
        cleanup.append(stop)
    import pxlib
    import importlib
    importlib.reload(pxlib)
    pxlib.check_environment()
    return pxlib, cleanup


def start_server(pxlib, name, tcp, ports):
    srv = pxlib.Server(f"bench.{name}", pxlib.conf_text(tcp, ports))
    srv.start()
    if not pxlib.wait_until(lambda: srv.port_label() == str(tcp), 30):
        stop_server(srv)   # its error box would stay, and a next run's server has its name
        raise SystemExit(f"{name}: the server did not start listening on TCP port {tcp}")
    time.sleep(2)   # start-up done, the splash gone
    return srv


def open_clients(port, count, rcvbuf=None, limit=240.0):
    """Connects count clients at once (non-blocking); returns the connected sockets. Prints how
    long the server took to take them all when that is more than a moment."""
    pending, done = [], []
    start = time.monotonic()
    for _ in range(count):
        s = socket.socket()
        if rcvbuf:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        pending.append(s)
    sel = selectors.DefaultSelector()
    for s in pending:
        sel.register(s, selectors.EVENT_WRITE)
    failed = 0
    while len(done) + failed < count and time.monotonic() - start < limit:
        for key, _ in sel.select(timeout=0.5):
            s = key.fileobj
            sel.unregister(s)
            if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
                done.append(s)
            else:
                failed += 1
                s.close()
    sel.close()
    took = time.monotonic() - start
    if took > 1 or failed or len(done) < count:
        print(f"  connecting {count} clients took {took:.1f} s: {len(done)} connected, {failed} failed", flush=True)
    for s in pending:
        if s not in done and s.fileno() >= 0:
            s.close()
    return done


def read_clients(socks, seconds):
    """Reads every socket for the given time; returns per socket the arrival times of '}'."""
    sel = selectors.DefaultSelector()
    arrivals = {}
    for s in socks:
        sel.register(s, selectors.EVENT_READ)
        arrivals[s] = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for key, _ in sel.select(timeout=0.1):
            try:
                data = key.fileobj.recv(65536)
            except (BlockingIOError, ConnectionError):
                continue
            now = time.monotonic()
            arrivals[key.fileobj].extend([now] * data.count(b"}"))
    sel.close()
    return [arrivals[s] for s in socks]


def interval_figures(arrivals, seconds):
    intervals = [b - a for times in arrivals for a, b in zip(times, times[1:])]
    counts = [len(t) for t in arrivals]
    expected = int(seconds)
    if not intervals:
        return "no packets"
    within = sum(1 for i in intervals if abs(i - 1.0) <= 0.05) / len(intervals) * 100
    return (f"packets per client min {min(counts)} max {max(counts)} (about {expected} expected), "
            f"clients with fewer than {expected - 1}: {sum(1 for c in counts if c < expected - 1)}; "
            f"interval mean {statistics.mean(intervals):.3f} s, stdev {statistics.pstdev(intervals) * 1000:.1f} ms, "
            f"min {min(intervals):.3f}, max {max(intervals):.3f}, within 1.00 ± 0.05 s: {within:.1f} %")


def bench_idle(pxlib, seconds, clients=100):
    com = 60
    sim = pxlib.silent_port(com)
    tcp = pxlib.free_tcp_port()
    srv = start_server(pxlib, "idle", tcp, [(com, 6, pxlib.model_keys("ricelake"))])
    pids = [server_pid(srv), wineserver_pid(os.environ["WINEPREFIX"])]
    try:
        with Measure(pids) as m:
            time.sleep(seconds)
        print(f"idle, 0 clients, {m.elapsed:.0f} s: PonderixSrv.exe {m.percent[0]:.2f} % of one core "
              f"(wineserver {m.percent[1]:.2f} %)", flush=True)
        socks = open_clients(tcp, clients)
        read_clients(socks, 2)   # what queued up while they connected
        with Measure(pids) as m:
            arrivals = read_clients(socks, seconds)
        print(f"idle, {clients} clients, {m.elapsed:.0f} s: PonderixSrv.exe {m.percent[0]:.2f} % of one core "
              f"(wineserver {m.percent[1]:.2f} %); {interval_figures(arrivals, seconds)}", flush=True)
        for s in socks:
            s.close()
    finally:
        stop_server(srv)
        sim.close()


def bench_clients(pxlib, seconds, clients=1000):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    need = clients + 200
    if soft < need:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(max(need, soft), hard), hard))
    com = 61
    sim = pxlib.silent_port(com)
    tcp = pxlib.free_tcp_port()
    srv = start_server(pxlib, "clients", tcp, [(com, 6, pxlib.model_keys("ricelake"))])
    pids = [server_pid(srv), wineserver_pid(os.environ["WINEPREFIX"])]
    try:
        socks = open_clients(tcp, clients)
        read_clients(socks, 2)   # what queued up while they connected
        with Measure(pids) as m:
            arrivals = read_clients(socks, seconds)
        print(f"{clients} clients, {m.elapsed:.0f} s (server {m.percent[0]:.1f} %, wineserver {m.percent[1]:.1f} %): "
              f"{interval_figures(arrivals, seconds)}", flush=True)
        stuck = open_clients(tcp, 1, rcvbuf=1024)   # connects, never reads
        read_clients(socks, 2)
        with Measure(pids) as m:
            arrivals = read_clients(socks, seconds)
        print(f"{clients} clients + 1 that never reads, {m.elapsed:.0f} s (server {m.percent[0]:.1f} %): "
              f"{interval_figures(arrivals, seconds)}", flush=True)
        label = srv.clients_label()
        print(f"client-count label: {label} (expected {clients + 1})", flush=True)
        for s in socks + stuck:
            s.close()
    finally:
        stop_server(srv)
        sim.close()


def start_ports(pxlib, name, tcp, rate, env=None):
    """Eight simulated indicators and a server reading them. Microsim runs at 38400 baud (its
    only configurable rate), the other models at 9600. At line rate (rate 0) the БУ-4263-М
    streams on its own; with a rate it is polled at that rate, as on a site."""
    models = ["ricelake", "cas", "we2110", "flintec", "tenzo", "bu4263m", "microsim", "ricelake"]
    sims, ports = [], []
    for k, model in enumerate(models):
        com = 20 + k   # the e2e range of COM numbers
        baud = 38400 if model == "microsim" else 9600
        keys = pxlib.model_keys(model)
        if model == "microsim":
            keys["MICROSIM_0601_BAUD_RATE"] = 6
        polled = model == "bu4263m" and rate > 0
        if polled:
            keys["BU4253MX_INTERVAL_WEIGHT"] = max(1, round(1000 / rate))
        mode = None if model != "bu4263m" else ("poll" if polled else "stream")
        sims.append(pxlib.simulator(model, com, weight=1.0 + k, rate=rate, baud=baud, mode=mode))
        ports.append((com, pxlib.pxsim.HARDWARE_TYPE[model], keys))
    try:
        srv = pxlib.Server(f"bench.{name}", pxlib.conf_text(tcp, ports))
        srv.start(env=env)
        if not pxlib.wait_until(lambda: srv.port_label() == str(tcp), 30):
            stop_server(srv)
            raise SystemExit(f"{name}: the server did not start listening on TCP port {tcp}")
        time.sleep(2)   # start-up done, the splash gone
    except BaseException:
        for s in sims:
            s.close()
        raise
    return srv, sims


def frames_sent(sims):
    return sum(s.frames_sent for s in sims)


def bench_ports(pxlib, seconds, rate=0.0, trace=0.0):
    tcp = pxlib.free_tcp_port()
    srv, sims = start_ports(pxlib, "ports", tcp, rate)
    pids = [server_pid(srv), wineserver_pid(os.environ["WINEPREFIX"])]
    what = "at line rate" if not rate else f"{rate:g} frames/s each"
    try:
        sent0, frames0 = sum(s.bytes_sent for s in sims), frames_sent(sims)
        with Measure(pids) as m:
            client = pxlib.Client(tcp, seconds=seconds)
            packets, _ = client.result()
        rate_bytes = (sum(s.bytes_sent for s in sims) - sent0) / m.elapsed
        frames = frames_sent(sims) - frames0
        per_frame = ""
        if frames:
            us = [p / 100 * m.elapsed / frames * 1e6 for p in m.percent]
            per_frame = (f"; per frame: server {us[0]:.0f} µs, wineserver {us[1]:.0f} µs of CPU, "
                         f"{m.switches[0] / frames:.1f} and {m.switches[1] / frames:.1f} context switches")
        print(f"8 ports streaming {what} ({frames / m.elapsed:.0f} frames/s, {rate_bytes:.0f} bytes/s in all), "
              f"{m.elapsed:.0f} s: PonderixSrv.exe {m.percent[0]:.2f} % of one core "
              f"(wineserver {m.percent[1]:.2f} %){per_frame}; "
              f"last packets {[t for _, t in packets[-2:]]}", flush=True)
        for s in sims:
            s.silent = True
        time.sleep(5)   # the time-outs clear the slots
        with Measure(pids) as m:
            time.sleep(seconds)
        print(f"8 ports silent, {m.elapsed:.0f} s: PonderixSrv.exe {m.percent[0]:.2f} % of one core "
              f"(wineserver {m.percent[1]:.2f} %)", flush=True)
    finally:
        stop_server(srv)
        for s in sims:
            s.close()
    if trace:
        count_requests(pxlib, trace, rate)


def count_requests(pxlib, seconds, rate):
    """The server's requests to the wineserver per frame: a run with WINEDEBUG=+server, whose
    trace the wineserver writes to its own log; requests are counted by name."""
    log = os.environ.get("PX_WINESERVER_LOG")
    if not log or not os.path.exists(log):
        print("requests per frame: PX_WINESERVER_LOG is not set (the wineserver's log)", flush=True)
        return
    srv, sims = start_ports(pxlib, "trace", pxlib.free_tcp_port(), rate, env={"WINEDEBUG": "+server"})
    try:
        time.sleep(2)
        start, frames0 = os.path.getsize(log), frames_sent(sims)
        time.sleep(seconds)
        end, frames = os.path.getsize(log), frames_sent(sims) - frames0
    finally:
        stop_server(srv)
        for s in sims:
            s.close()
    counts, by_thread = {}, {}
    with open(log, "rb") as f:
        f.seek(start)
        for line in f.read(end - start).decode("latin-1").splitlines():
            # "0124: select( flags=2, ... )" is a request; "0124: select() = 0 {...}" its reply
            head, sep, rest = line.partition(": ")
            if not sep or len(head) != 4 or ") = " in rest or "(" not in rest:
                continue
            name = rest.split("(", 1)[0]
            if name.isidentifier():
                counts[name] = counts.get(name, 0) + 1
                thread = by_thread.setdefault(head, {})
                thread[name] = thread.get(name, 0) + 1
    total = sum(counts.values())
    if not frames:
        print(f"requests: {total} in {seconds:g} s, no frames", flush=True)
        return
    top = sorted(counts.items(), key=lambda kv: -kv[1])[:12]
    print(f"requests to the wineserver, {seconds:g} s, {frames} frames: {total / frames:.1f} per frame; "
          + ", ".join(f"{k} {v / frames:.2f}" for k, v in top), flush=True)
    # Who asks: the threads that read a serial port (they register asynchronous reads), the
    # thread with the message loop that takes most messages (the main thread), and the rest
    # (driver threads, the TCP thread, the simulators' and client's own processes).
    main = max(by_thread, key=lambda t: by_thread[t].get("get_message", 0))
    groups = {"serial readers": {}, "main thread": {}, "others": {}}
    for thread, names in by_thread.items():
        group = ("main thread" if thread == main else
                 "serial readers" if names.get("register_async") else "others")
        for name, n in names.items():
            groups[group][name] = groups[group].get(name, 0) + n
    for group, names in groups.items():
        top = sorted(names.items(), key=lambda kv: -kv[1])[:6]
        print(f"  {group}: {sum(names.values()) / frames:.1f} per frame; "
              + ", ".join(f"{k} {v / frames:.2f}" for k, v in top), flush=True)


def bench_latency(build, frames):
    """Runs the latency benchmark under the serial test's runner, which links the connected
    pseudo-terminals as COM10 and COM11 for the time of the run."""
    exe = os.path.join(build, "tests", "bench", "serial_latency_bench.exe")
    runner = os.path.join(ROOT, "tests", "win", "serial", "run_serial_test.py")
    rc = subprocess.call([sys.executable, runner, "wine", exe, str(frames)], stdin=subprocess.DEVNULL)
    if rc != 0:
        print(f"serial latency: the benchmark ended with code {rc}", flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("what", choices=["idle", "clients", "ports", "latency", "all"])
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "win32"))
    ap.add_argument("--seconds", type=float)
    ap.add_argument("--short", action="store_true")
    ap.add_argument("--rate", type=float, default=0.0)
    ap.add_argument("--trace", type=float, default=0.0)
    a = ap.parse_args()
    pxlib, cleanup = setup_environment(os.path.abspath(a.build))
    print(f"PonderixSrv.exe: {os.environ['PX_E2E_SERVER']}", flush=True)
    try:
        if a.what in ("idle", "all"):
            bench_idle(pxlib, a.seconds or (10 if a.short else 60))
        if a.what in ("clients", "all"):
            bench_clients(pxlib, a.seconds or (10 if a.short else 30), clients=200 if a.short else 1000)
        if a.what in ("ports", "all"):
            bench_ports(pxlib, a.seconds or (10 if a.short else 30), a.rate, a.trace)
        if a.what in ("latency", "all"):
            bench_latency(os.path.abspath(a.build), 50 if a.short else 500)
    finally:
        for stop in cleanup:
            stop()


if __name__ == "__main__":
    main()
