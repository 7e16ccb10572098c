#!/usr/bin/env python3
"""Runs the serial port and driver frame test program under Wine with real COM ports.

Creates pairs of connected pseudo-terminals (socat) and links them as $PX_COM_DIR/com10 and
com11, com12 and com13, com14 and com15, com16 and com17; the Wine prefix maps COMn to
$PX_COM_DIR/comN. com18 is a stuck line: a pseudo-terminal whose other end is never read and
whose output is already full, so every write to COM18 blocks. com19 is removed so that COM19
is a port that does not open.

usage: run_serial_test.py <emulator ...> <test.exe> [test arguments]
Exit code: the test program's; 77 (skipped) when PX_COM_DIR is not set.
"""
import os
import signal
import subprocess
import sys
import termios
import time

PAIRS = [(10, 11), (12, 13), (14, 15), (16, 17)]
STUCK = 18
MISSING = 19


def stuck_line(link):
    """A raw pseudo-terminal linked at `link` whose output is full: the master side is never
    read. Returns the descriptors to keep open while the test runs."""
    master, slave = os.openpty()
    for fd in (master, slave):
        attrs = termios.tcgetattr(fd)
        attrs[0] = attrs[1] = attrs[3] = 0
        attrs[2] = termios.CS8 | termios.CREAD | termios.CLOCAL
        termios.tcsetattr(fd, termios.TCSANOW, attrs)
    os.set_blocking(slave, False)
    # The terminal takes small writes for a while after it refused a large one: fill it with
    # ever smaller writes until it refuses even single bytes.
    for size in (4096, 256, 16, 1):
        refused = 0
        while refused < 50:
            try:
                os.write(slave, b"\0" * size)
                refused = 0
            except BlockingIOError:
                refused += 1
                time.sleep(0.001)
    os.symlink(os.ttyname(slave), link)
    return [master, slave]


def main():
    com_dir = os.environ.get("PX_COM_DIR")
    if not com_dir:
        print("PX_COM_DIR is not set: run through scripts/check, or map COM10-COM19 of your "
              "Wine prefix to $PX_COM_DIR/com10..com19 and export PX_COM_DIR", file=sys.stderr)
        return 77
    os.makedirs(com_dir, exist_ok=True)
    links = [os.path.join(com_dir, f"com{n}") for pair in PAIRS for n in pair]
    stuck = os.path.join(com_dir, f"com{STUCK}")
    for path in links + [stuck, os.path.join(com_dir, f"com{MISSING}")]:
        if os.path.lexists(path):
            os.unlink(path)

    relays = []
    stuck_fds = stuck_line(stuck)
    log = open(os.path.join(com_dir, "serial-test-socat.log"), "w")
    try:
        for a, b in PAIRS:
            relays.append(subprocess.Popen(
                ["socat", f"pty,raw,echo=0,link={com_dir}/com{a}",
                 f"pty,raw,echo=0,link={com_dir}/com{b}"],
                stdout=log, stderr=log, start_new_session=True))
        deadline = time.monotonic() + 10
        while not all(os.path.exists(p) for p in links):
            if time.monotonic() > deadline:
                print("socat did not create the pseudo-terminals", file=sys.stderr)
                return 1
            time.sleep(0.05)
        return subprocess.call(sys.argv[1:])
    finally:
        # The test program has ended; only now close the terminals it used.
        for relay in relays:
            relay.send_signal(signal.SIGTERM)
        for relay in relays:
            try:
                relay.wait(timeout=5)
            except subprocess.TimeoutExpired:
                relay.kill()
                relay.wait()
        for path in links + [stuck]:
            if os.path.lexists(path):
                os.unlink(path)
        for fd in stuck_fds:
            os.close(fd)
        log.close()


if __name__ == "__main__":
    sys.exit(main())
