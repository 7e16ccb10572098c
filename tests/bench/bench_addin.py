#!/usr/bin/env python3
"""Timed benchmarks of the add-in under Wine (the real Ponderix.dll in pxhost.exe beside the
real PonderixSrv.exe and a simulated RiceLake 520); they print figures and assert nothing.

    bench_addin.py verdict  the wait window: from the first packet of a stable weight (as a
                            second client receives it) to the weight method's answer. The
                            window shows a packet at its next 300 ms display step and decides
                            at its next 350 ms tick, so the delay lies between 0 and about
                            650 ms, 325 ms on average
    bench_addin.py cpu      CPU of the host while the weight window is open and shows the live
                            weight, beside the server's (goal: below 0.5 % of one core)
    bench_addin.py all      both

Options: --build DIR (a win32 or win64 build folder, default build/win32), --runs N (verdict
runs, default 10), --seconds N (the CPU measuring time, default 30), --short (5 runs, 10 s).

The environment is bench_server.py's (a throw-away Wine prefix and Xvfb when WINEPREFIX or
DISPLAY are unset), and so is the CPU figure (the Linux processes that run pxhost.exe and
PonderixSrv.exe). Times of lines are taken as this script reads them (every 20 ms). The
server listens on a TCP port taken free at run time (below 32768); the indicator is on COM 62.
"""
import argparse
import os
import random
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bench_server  # noqa: E402  (environment, CPU measuring, server start)
from bench_server import Measure, server_pid, stop_server, windows_pid, wineserver_pid  # noqa: E402

COM = 62


def start_scale(pxlib, name, weight, motion):
    """A simulated RiceLake 520, the server on a free TCP port and a client reading its
    stream; returns them and the port."""
    tcp = pxlib.free_tcp_port()
    sim = pxlib.simulator("ricelake", COM, weight=weight, motion=motion)
    srv = bench_server.start_server(pxlib, name, tcp, [(COM, 6, pxlib.model_keys("ricelake", timeout=1))])
    stream = pxlib.Client(tcp, seconds=3600)
    return sim, srv, stream, tcp


def bench_verdict(pxlib, runs):
    sim, srv, stream, tcp = start_scale(pxlib, "verdict", 2.0, True)
    rng = random.Random(7)
    delays, answers = [], []
    try:
        for _ in range(runs):
            sim.reading.motion = True
            since = time.monotonic()
            if not stream.wait_packet(lambda t: t == "CM2,00", 10, since=since):
                print("the stream did not show motion", flush=True)
                return
            host = pxlib.Host(pxlib.weight_call("", "127.0.0.1", tcp, 0))
            # The window is shown and connected about a second after the start; the switch to
            # a stable weight falls at a random point of the display and tick cycles.
            time.sleep(1.5 + rng.random())
            switched = time.monotonic()
            sim.reading.motion = False
            first = stream.wait_line(lambda l: l.endswith(" CX2,00"), 10, since=switched)
            t_answer, record = host.wait_record("call", 15)
            host.finish(30)
            if not first or record is None:
                print(f"run without a result: packet {first}, answer {record}", flush=True)
                continue
            answers.append(pxlib.result_value(record))
            delays.append((t_answer - first[0]) * 1000)
        if delays:
            print(f"wait window, {len(delays)} runs: first stable packet -> verdict: "
                  f"median {statistics.median(delays):.0f} ms, min {min(delays):.0f} ms, "
                  f"max {max(delays):.0f} ms (expected 0..650 ms); answers {sorted(set(answers))}",
                  flush=True)
    finally:
        stream.kill()
        stop_server(srv)
        sim.close()


def bench_cpu(pxlib, seconds):
    sim, srv, stream, tcp = start_scale(pxlib, "cpu", 12.34, False)
    caption = "Взвешивание"
    host = pxlib.Host(pxlib.weight_call(caption, "127.0.0.1", tcp, 0))
    try:
        window = host.window("TfrmWeight", caption, timeout=30)
        shows = lambda: any(c.text == "12,34" for c in pxlib.children(window, minimum=1))  # noqa: E731
        if not window or not pxlib.wait_until(shows, 10):
            print("the weight window did not show the weight", flush=True)
            return
        time.sleep(2)
        ws = wineserver_pid(os.environ["WINEPREFIX"])
        pids = [windows_pid(host.proc, "pxhost.exe"), server_pid(srv), ws]
        with Measure(pids) as m:
            time.sleep(seconds)
        print(f"weight window open, {m.elapsed:.0f} s: pxhost.exe with Ponderix.dll {m.percent[0]:.2f} % of one "
              f"core (goal < 0.5 %); PonderixSrv.exe {m.percent[1]:.2f} %; wineserver {m.percent[2]:.2f} %",
              flush=True)
        pxlib.click(window, text="Отмена")
        host.finish(30)
    finally:
        host.kill()
        stream.kill()
        stop_server(srv)
        sim.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("what", choices=["verdict", "cpu", "all"])
    ap.add_argument("--build", default=os.path.join(bench_server.ROOT, "build", "win32"))
    ap.add_argument("--runs", type=int)
    ap.add_argument("--seconds", type=float)
    ap.add_argument("--short", action="store_true")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    os.environ.setdefault("PX_ADDIN_DLL", os.path.join(build, "addin", "Ponderix.dll"))
    os.environ.setdefault("PX_ADDIN_HOST", os.path.join(build, "tests", "tools", "pxhost.exe"))
    pxlib, cleanup = bench_server.setup_environment(build)
    pxlib.check_addin_environment()
    print(f"Ponderix.dll: {os.environ['PX_ADDIN_DLL']}", flush=True)
    try:
        if a.what in ("verdict", "all"):
            bench_verdict(pxlib, a.runs or (5 if a.short else 10))
        if a.what in ("cpu", "all"):
            bench_cpu(pxlib, a.seconds or (10 if a.short else 30))
    finally:
        for stop in cleanup:
            stop()


if __name__ == "__main__":
    main()
