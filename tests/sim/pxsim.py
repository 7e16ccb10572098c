#!/usr/bin/env python3
"""Scale indicator simulator for the tests and the demo.

Plays one indicator of any of the seven models on the master side of a Linux
pseudo-terminal; Wine maps a COM port to the slave side (PX_COM_DIR/comN is made a link to
it). The simulator writes the model's frames with the current weight, sign, unit and motion,
optionally with weight noise and stray bytes between frames, at a given rate; the
БУ-4263-М answers every poll request with a frame (and, in "stream" mode, also talks on its
own). Everything the program writes to the port is logged with its time, so a test can check
the poll requests.

Weights are given in tonnes, the unit of the server; the frame carries it in the unit the
model and the chosen --unit say.

Use as a module (Simulator, encode) or from the command line:
    pxsim.py --model ricelake --link /tmp/px/com1 --weight 1.234 [--vary 0.5] [--seconds 10]
"""
import argparse
import math
import os
import random
import select
import sys
import termios
import threading
import time

STX, ETX, CR, LF = b"\x02", b"\x03", b"\r", b"\n"
BU_REQUEST = b"#0\x033\x00$"

MODELS = {
    # name: (HardwareType, default wire bytes per second (baud / 10))
    "bu4263m": (0, 960),
    "we2110": (1, 960),
    "cas": (2, 960),
    "microsim": (3, 960),
    "tenzo": (4, 960),
    "flintec": (5, 960),
    "ricelake": (6, 960),
}
HARDWARE_TYPE = {name: ht for name, (ht, _) in MODELS.items()}


class Reading:
    """What the indicator shows: weight in tonnes, motion, and how the frame spells it."""

    def __init__(self, weight=0.0, motion=False, unit="kg", decimals=None, divider=100,
                 status="J", dp_code=None):
        self.weight = weight      # tonnes
        self.motion = motion
        self.unit = unit          # "kg", "t" or "lb" where the model has a unit
        self.decimals = decimals  # digits after the point in a text figure
        self.divider = divider    # БУ-4263-М and Тензо: 10, 100 or 1000
        self.status = status      # БУ-4263-М: "J", "M", "N" or "Q"
        self.dp_code = dp_code    # Flintec: decimal-point code 0..7


def _number(value, decimals):
    return f"{value:.{decimals}f}" if decimals else str(int(round(value)))


def _in_unit(r):
    """The weight in the frame's unit and the default number of decimals for that unit."""
    if r.unit == "kg":
        return r.weight * 1000.0, 0 if r.decimals is None else r.decimals
    if r.unit == "lb":
        return r.weight * 1000.0 / 0.453599, 0 if r.decimals is None else r.decimals
    return r.weight, 3 if r.decimals is None else r.decimals


def encode_ricelake(r):
    # STX, 11 characters: figure (8), unit "KG" or "T ", status "M"/" ", CR.
    value, dec = _in_unit(r)
    unit = "KG" if r.unit == "kg" else "T "
    payload = f"{_number(value, dec):>8}"[-8:] + unit + ("M" if r.motion else " ")
    return STX + payload.encode("ascii") + CR


def encode_cas(r):
    # "ST,GS,+  12.5 kg" CR LF; "US" while unstable.
    value, dec = _in_unit(r)
    sign = "-" if value < 0 else "+"
    unit = "kg" if r.unit == "kg" else " t"
    line = f"{'US' if r.motion else 'ST'},GS,{sign}{_number(abs(value), dec):>7} {unit}".rstrip()
    return line.encode("ascii") + CR + LF


def encode_we2110(r, start=2, end1=3, end2=0):
    # [start] figure, unit word, "M" while unstable, end mark(s).
    value, dec = _in_unit(r)
    unit = {"kg": " KG", "lb": " LB", "t": " T"}[r.unit]
    text = f"{_number(value, dec):>8}{unit}" + (" M" if r.motion else "")
    frame = (bytes([start]) if start else b"") + text.encode("ascii") + bytes([end1])
    if end2:
        frame += bytes([end2])
    return frame


def encode_microsim(r):
    # 13 characters: "01", figure in tonnes (7), "?"/" ", "B", "T", " ", then CR LF.
    dec = 3 if r.decimals is None else r.decimals
    field = f"{r.weight:.{dec}f}"[-7:]
    line = "01" + f"{field:>7}" + ("?" if r.motion else " ") + "BT "
    return line.encode("ascii") + CR + LF


def encode_tenzo(r):
    # Packed decimal: [units | marker E/F] [hundreds | tens] [ten-thousands | thousands].
    v = min(99999, int(round(abs(r.weight) * r.divider)))
    d = [(v // 10 ** i) % 10 for i in range(5)]
    marker = 0xF if r.weight < 0 and v else 0xE
    return bytes([(d[0] << 4) | marker, (d[2] << 4) | d[1], (d[4] << 4) | d[3]])


def encode_bu4263m(r):
    # "#", C, L, H, S, "$": the figure as 24-bit little-endian two's complement.
    v = int(round(r.weight * r.divider))
    v = max(-65536, min(65535, v))
    u = v & 0xFFFFFF
    sign = 0xFF if v < 0 else 0x00
    return b"#" + r.status.encode("ascii") + bytes([u & 0xFF, (u >> 8) & 0xFF, sign]) + b"$"


def encode_flintec(r):
    # STX, status 1 (decimal-point code), status 2 (bit 2 negative, bit 8 motion), blank,
    # six digits, six more characters, CR.
    value, dec = _in_unit(r)   # kg (FLINTEC_FT_ED 0) or t (1)
    code = r.dp_code if r.dp_code is not None else (dec + 2 if dec else 0)
    shift = code - 2 if code >= 3 else 0
    digits = min(999999, int(round(abs(value) * 10 ** shift)))
    st1 = 0x30 | code
    st2 = 0x20 | (0x02 if value < 0 and digits else 0) | (0x08 if r.motion else 0)
    payload = bytes([st1, st2]) + b" " + f"{digits:06d}".encode("ascii") + b"000000"
    return STX + payload + CR


ENCODERS = {
    "ricelake": encode_ricelake,
    "cas": encode_cas,
    "we2110": encode_we2110,
    "microsim": encode_microsim,
    "tenzo": encode_tenzo,
    "bu4263m": encode_bu4263m,
    "flintec": encode_flintec,
}


def encode(model, reading, **kw):
    return ENCODERS[model](reading, **kw)


def open_pty(link=None):
    """A raw pseudo-terminal pair; returns (master fd, slave fd, slave path). With link, a
    symbolic link at that path points to the slave (replacing an old link)."""
    master, slave = os.openpty()
    for fd in (master, slave):
        attrs = termios.tcgetattr(fd)
        attrs[0] = 0                                   # iflag
        attrs[1] = 0                                   # oflag
        attrs[2] = termios.CS8 | termios.CREAD | termios.CLOCAL
        attrs[3] = 0                                   # lflag: no echo, no signals
        attrs[6][termios.VMIN] = 1
        attrs[6][termios.VTIME] = 0
        termios.tcsetattr(fd, termios.TCSANOW, attrs)  # tty.setraw would flush input
    os.set_blocking(master, False)
    path = os.ttyname(slave)
    if link:
        os.makedirs(os.path.dirname(link), exist_ok=True)
        try:
            os.unlink(link)
        except FileNotFoundError:
            pass
        os.symlink(path, link)
    return master, slave, path


class Simulator:
    """One simulated indicator on its own pty and thread. Change its attributes at any time:
    reading (weight, motion, ...), rate (frames per second; 0 = line rate), silent,
    noise (weight jitter in tonnes), garbage (probability of stray bytes before a frame)."""

    def __init__(self, model, link=None, weight=0.0, motion=False, unit=None, rate=10.0,
                 noise=0.0, garbage=0.0, mode=None, baud=None, seed=1, **frame_options):
        if model not in ENCODERS:
            raise ValueError(f"unknown model {model}")
        self.model = model
        self.reading = Reading(weight=weight, motion=motion,
                               unit=unit or ("t" if model in ("microsim",) else "kg"))
        self.rate = rate
        self.noise = noise
        self.garbage = garbage
        self.silent = False
        # БУ-4263-М: "poll" answers requests only, "stream" also talks on its own.
        self.mode = mode or ("poll" if model == "bu4263m" else "stream")
        self.bytes_per_second = (baud or 9600) / 10.0
        self.frame_options = frame_options
        self.received = []        # (monotonic time, bytes) of everything the program wrote
        self.frames_sent = 0
        self.bytes_sent = 0
        self._rng = random.Random(seed)
        self._lock = threading.Lock()
        self.master, self.slave, self.path = open_pty(link)
        self.link = link
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    # -- what the program sent
    def requests(self):
        """Times of the БУ-4263-М poll requests received so far."""
        with self._lock:
            data = b"".join(chunk for _, chunk in self.received)
            times = []
            pos = 0
            for t, chunk in self.received:
                pos += len(chunk)
                times.append((pos, t))
        result = []
        start = data.find(BU_REQUEST)
        while start >= 0:
            end = start + len(BU_REQUEST)
            result.append(next(t for p, t in times if p >= end))
            start = data.find(BU_REQUEST, end)
        return result

    def received_bytes(self):
        with self._lock:
            return b"".join(chunk for _, chunk in self.received)

    # -- frames
    def frame(self):
        r = self.reading
        if self.noise:
            jitter = Reading(**vars(r))
            jitter.weight = r.weight + self._rng.uniform(-self.noise, self.noise)
            r = jitter
        data = encode(self.model, r, **self.frame_options)
        if self.garbage and self._rng.random() < self.garbage:
            junk = bytes(self._rng.randrange(256) for _ in range(self._rng.randrange(1, 8)))
            data = junk + data
        return data

    def _write(self, data):
        try:
            n = os.write(self.master, data)
        except (BlockingIOError, OSError):
            return 0    # nobody reads the port: the indicator's bytes are lost
        self.bytes_sent += n
        return n

    def _period(self, frame_len):
        if self.rate and self.rate > 0:
            return 1.0 / self.rate
        return frame_len / self.bytes_per_second   # back to back at line rate

    def _run(self):
        pending = b""
        next_frame = time.monotonic()
        while not self._stop.is_set():
            now = time.monotonic()
            timeout = max(0.0, min(0.05, next_frame - now))
            try:
                readable, _, _ = select.select([self.master], [], [], timeout)
            except (OSError, ValueError):
                return
            if readable:
                try:
                    chunk = os.read(self.master, 4096)
                except BlockingIOError:
                    chunk = b""
                except OSError:
                    chunk = b""   # no slave open (EIO): wait for the program
                    time.sleep(0.01)
                if chunk:
                    with self._lock:
                        self.received.append((time.monotonic(), chunk))
                    if self.model == "bu4263m":
                        pending += chunk
                        while BU_REQUEST in pending:
                            pending = pending[pending.index(BU_REQUEST) + len(BU_REQUEST):]
                            if not self.silent:
                                self._write(self.frame())
                                self.frames_sent += 1
                        pending = pending[-len(BU_REQUEST):]
            now = time.monotonic()
            if now >= next_frame:
                frame = self.frame()
                if not self.silent and self.mode == "stream":
                    self._write(frame)
                    self.frames_sent += 1
                next_frame = max(next_frame + self._period(len(frame)), now - 1.0)

    def close(self):
        if self._stop.is_set():
            return              # closed already: the descriptors may belong to someone else now
        self._stop.set()
        self._thread.join(timeout=2)
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass
        if self.link:
            try:
                os.unlink(self.link)
            except OSError:
                pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--model", required=True, choices=sorted(ENCODERS))
    ap.add_argument("--link", required=True, help="path of the link to the pty (PX_COM_DIR/comN)")
    ap.add_argument("--weight", type=float, default=0.0, help="tonnes")
    ap.add_argument("--unit", choices=["kg", "t", "lb"])
    ap.add_argument("--motion", action="store_true")
    ap.add_argument("--rate", type=float, default=10.0, help="frames per second; 0 = line rate")
    ap.add_argument("--baud", type=int, default=9600)
    ap.add_argument("--noise", type=float, default=0.0, help="weight jitter in tonnes")
    ap.add_argument("--garbage", type=float, default=0.0, help="chance of stray bytes before a frame")
    ap.add_argument("--vary", type=float, default=0.0,
                    help="swing the weight by this many tonnes around --weight, one cycle in 20 s; "
                         "motion is reported while it changes fast")
    ap.add_argument("--mode", choices=["poll", "stream"])
    ap.add_argument("--seconds", type=float, default=0.0, help="run time; 0 = until interrupted")
    ap.add_argument("--log", help="file that receives the bytes the program sent, as hexadecimal lines")
    a = ap.parse_args()
    sim = Simulator(a.model, link=a.link, weight=a.weight, motion=a.motion, unit=a.unit, rate=a.rate,
                    noise=a.noise, garbage=a.garbage, mode=a.mode, baud=a.baud)
    print(f"pxsim: {a.model} on {sim.path} (link {a.link})", flush=True)
    start = time.monotonic()
    logged = 0
    try:
        while not a.seconds or time.monotonic() - start < a.seconds:
            time.sleep(0.1)
            if a.vary:
                phase = (time.monotonic() - start) * 2 * math.pi / 20
                sim.reading.weight = round(a.weight + a.vary * math.sin(phase), 3)
                sim.reading.motion = a.motion or abs(math.cos(phase)) > 0.7
            if a.log:
                with sim._lock:
                    new = sim.received[logged:]
                    logged = len(sim.received)
                if new:
                    with open(a.log, "a") as f:
                        for t, chunk in new:
                            f.write(f"{t:.3f} {chunk.hex()}\n")
    except KeyboardInterrupt:
        pass
    finally:
        sim.close()


if __name__ == "__main__":
    main()
