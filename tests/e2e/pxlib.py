"""Harness of the end-to-end tests: the real PonderixSrv.exe under Wine, simulated indicators
on pseudo-terminals, the TCP stream read and deciphered by pxclient.exe, the windows driven
by pxprobe.exe as a user would drive them.

The programs and folders come from the environment that ctest sets (tests/e2e/CMakeLists.txt):
PX_E2E_SERVER, PX_E2E_PROBE, PX_E2E_CLIENT, PX_E2E_PRELOAD, PX_E2E_WORK, PX_E2E_OUT (and for the
add-in PX_ADDIN_DLL, the real Ponderix.dll, with PX_ADDIN_HOST, the pxhost.exe that loads it), and the
Wine prefix from WINEPREFIX / PX_COM_DIR (scripts/check makes both; COM1..COM64 map to
PX_COM_DIR/comN). Every test that starts the server holds the ctest lock px_server, so only
one server runs in the prefix at a time; each test ends only the processes it started.
"""
import collections
import contextlib
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "sim"))
import pxsim  # noqa: E402  (the indicator simulator)
sys.path.insert(0, os.path.join(HERE, "..", "win", "addin"))
import pxhostlib  # noqa: E402  (pxhost's records, paths and prefix settings)
from pxhostlib import free_tcp_port, free_tcp_ports, hexarg, run_wine, unescape, wine_env  # noqa: E402  (shared with the add-in tests)

TITLE = "Сервер для 1С Компоненты Ponderix"
ALREADY_RUNNING = "Приложение \"Сервер для 1С Компоненты Ponderix\" уже запущено."
WARNING_CAPTION = "Предупреждение"
CLOSE_CAPTION = "Завершение работы TCP сервера"
NO_PORTS = "Не обнаружено ни одного запрограммированного СОМ-порта."
PORT_ERROR_CAPTION = "Ошибка открытия СОМ-порта"
EXIT_CAPTION = "Выход"
SETTINGS_CAPTION = "Настройки сервера"
TRAY_CLASS = "PxTrayWindow"
TRAY_CALLBACK = 0x8000 + 5   # WM_APP + 5: the tray icon's clicks
WM_COMMAND = 0x0111
WM_LBUTTONDBLCLK = 0x0203


def tcp_message(port):
    return ("Ошибка открытия сервера TCP с портом : %d. Возможно, какая-то другая программа уже "
            "инициализировала и использует этот порт TCP." % port)


def com_message(number):
    return ("Ошибка инициализации COM-порта #%d. Возможно, этот СОМ-порт уже открыт какой-то другой "
            "программой или такой СОМ-порт не зарегистрирован в операционной системе. Проверьте "
            "наличие СОМ-порта в диспетчере устройств." % number)


def env_path(name, default=None):
    value = os.environ.get(name, default)
    if not value:
        raise unittest.SkipTest(f"{name} is not set (run through ctest of a win32/win64 build)")
    return value


SERVER = os.environ.get("PX_E2E_SERVER", "")
PROBE = os.environ.get("PX_E2E_PROBE", "")
CLIENT = os.environ.get("PX_E2E_CLIENT", "")
PRELOAD = os.environ.get("PX_E2E_PRELOAD", "")
WORK = os.environ.get("PX_E2E_WORK", "/tmp/px-e2e-work")
OUT = os.environ.get("PX_E2E_OUT", "/tmp/px-e2e-output")
DEBUG = os.environ.get("PX_E2E_DEBUG") == "1"
BITS = "win64" if os.environ.get("PX_E2E_BITS") == "8" else "win32"   # names of screenshots
COM_DIR = os.environ.get("PX_COM_DIR") or os.path.join(os.environ.get("WINEPREFIX", ""), "px-com")


def check_environment():
    for name in ("PX_E2E_SERVER", "PX_E2E_PROBE", "PX_E2E_CLIENT", "WINEPREFIX", "DISPLAY"):
        if not os.environ.get(name):
            raise unittest.SkipTest(f"{name} is not set (scripts/check sets up Wine and Xvfb)")
    os.makedirs(COM_DIR, exist_ok=True)
    os.makedirs(OUT, exist_ok=True)
    os.makedirs(WORK, exist_ok=True)
    global _warm
    if not _warm:
        # The first window call of a prefix makes Wine create the desktop; a program that
        # starts at that very moment can wait tens of seconds for it. Do it once, alone.
        probe("top", timeout=120)
        _warm = True


_warm = False


# ---------------------------------------------------------------- pxprobe

class ProbeError(Exception):
    pass


PROBE_FAILED, PROBE_USAGE, PROBE_NO_WINDOW = 1, 2, 3   # pxprobe's exit codes other than 0
PROBE_CODES = {PROBE_FAILED: "failed", PROBE_USAGE: "bad usage", PROBE_NO_WINDOW: "no window"}

# The last pxprobe runs that did not succeed, with their stderr: a failing test shows them.
probe_failures = collections.deque(maxlen=12)


def probe(*args, check=True, timeout=60):
    """Runs pxprobe.exe; returns its output lines (UTF-8, fields still escaped), or None when
    it failed and check is False (the failure, stderr and all, is kept in probe_failures)."""
    cmd = ["wine", PROBE] + [str(a) for a in args]
    started = time.monotonic()
    rc, out, err = run_wine(cmd, timeout)
    if DEBUG:
        print(f"[{time.monotonic() - started:.2f}s] pxprobe {' '.join(map(str, args))[:100]} -> {rc}",
              file=sys.stderr, flush=True)
    if rc != 0:
        what = (f"pxprobe {' '.join(map(str, args))[:160]}: exit {rc} ({PROBE_CODES.get(rc, 'crashed?')}) "
                f"after {time.monotonic() - started:.1f} s: {err.strip()[-400:]}")
        probe_failures.append((time.monotonic(), what))
        if check:
            raise ProbeError(what)
        return None
    lines = out.replace("\r\n", "\n").split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return lines


class Control:
    def __init__(self, line):
        f = line.split("\t")
        self.hwnd = f[0]
        self.cls = unescape(f[1])
        self.id = int(f[2])
        self.text = unescape(f[3])
        self.visible = f[4] == "1"
        self.rect = tuple(int(x) for x in f[5:9]) if len(f) >= 9 else (0, 0, 0, 0)

    def __repr__(self):
        return f"<{self.cls} id={self.id} {self.text!r} {self.rect}>"


class MessageBox:
    def __init__(self, lines):
        self.hwnd = lines[0]
        self.caption = unescape(lines[1])
        self.text = unescape(lines[2])
        self.buttons = {}
        for item in lines[3].split("\t") if len(lines) > 3 and lines[3] else []:
            ident, _, label = item.partition("=")
            self.buttons[int(ident)] = unescape(label)

    def press(self, ident=1):
        probe("press", self.hwnd, ident)

    def __repr__(self):
        return f"<MessageBox {self.caption!r}: {self.text!r} {self.buttons}>"


def find_window(cls=None, title=None, timeout=10.0, visible=False, exe=None):
    """A top-level window by class and/or caption; with exe, only one of a program whose path
    contains that text (each test's server runs from its own folder)."""
    args = ["find", "--timeout", int(timeout * 1000)]
    if cls is not None:
        args += ["--class", hexarg(cls)]
    if title is not None:
        args += ["--title", hexarg(title)]
    if visible:
        args.append("--visible")
    if exe:
        args += ["--exe", hexarg(exe)]
    out = probe(*args, check=False, timeout=timeout + 30)
    return out[0] if out else None


def top_windows(exe=None):
    result = []
    for line in probe("top", *(["--exe", hexarg(exe)] if exe else [])):
        f = line.split("\t")
        result.append({"hwnd": f[0], "class": unescape(f[1]), "title": unescape(f[2]),
                       "visible": f[3] == "1", "pid": int(f[4])})
    return result


def children(hwnd, minimum=0, timeout=10.0):
    return [Control(l) for l in probe("children", hwnd, "--min", minimum, "--timeout", int(timeout * 1000))]


def wait_control(hwnd, text, timeout=10.0):
    """Waits until a child of hwnd carries text (a caption may change right after the window
    appears, as "Отмена" becomes "Выход"); returns the control or None."""
    def look():
        return next((c for c in children(hwnd, minimum=1, timeout=1) if c.text == text), None)
    return wait_until(look, timeout, 0.3)


def window_text(hwnd):
    out = probe("text", hwnd, check=False)
    return unescape(out[0]) if out else None


def message_box(caption=None, timeout=10.0, exe=None):
    args = ["msgbox", "--timeout", int(timeout * 1000)]
    if caption is not None:
        args += ["--title", hexarg(caption)]
    if exe:
        args += ["--exe", hexarg(exe)]
    out = probe(*args, check=False, timeout=timeout + 30)
    return MessageBox(out) if out else None


def click(hwnd, text=None, ident=None):
    args = ["click", hwnd, "--timeout", 5000]
    if text is not None:
        args += ["--text", hexarg(text)]
    if ident is not None:
        args += ["--id", ident]
    probe(*args)


def wait_gone(hwnd, timeout=10.0):
    return probe("gone", hwnd, "--timeout", int(timeout * 1000), check=False, timeout=timeout + 30) is not None


def wait_until(predicate, timeout, interval=0.2):
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= end:
            return value
        time.sleep(interval)


def screenshot(name):
    """Saves the whole Xvfb screen as OUT/name.png; returns the path or None."""
    os.makedirs(OUT, exist_ok=True)
    path = os.path.join(OUT, name + ".png")
    try:
        subprocess.run(["import", "-window", "root", path], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30, check=True)
        return path
    except (OSError, subprocess.SubprocessError):
        return None


# ---------------------------------------------------------------- configuration

def conf_text(tcp_port=None, ports=(), extra_setting=None, com_count=None):
    """PonderixSrv.conf as the settings dialog writes it. ports: (com, hardware_type, {key: value})."""
    lines = ["[Setting]"]
    if tcp_port is not None:
        lines.append(f"TCPServerPort={tcp_port}")
    lines.append(f"ComCount={len(ports) if com_count is None else com_count}")
    if extra_setting:
        lines += extra_setting
    for i, (com, hw, keys) in enumerate(ports):
        config = "".join(f"{k}={v};" for k, v in keys.items())
        lines += [f"[{i}]", f"ComPort={com}", f"HardwareType={hw}", f"Config={config}"]
    return "\r\n".join(lines) + "\r\n"


MODEL_KEYS = {
    # The dialog's defaults per model, with the time-outs given by the test.
    "bu4263m": lambda t: {"BU4253MX_TIME_OUT": t, "BU4253MX_INTERVAL_WEIGHT": 0, "BU4263MX_MOTION": 1,
                          "BU4253MX_ARRAY_COUNT": 5, "BU4253MX_DIFFERENCE": 150, "BU4253MX_FLOAT": 2},
    "we2110": lambda t: {"WE2110_TIME_OUT": t, "WE2110_MOTION": 1, "WE2110_ST_CHR": 2, "WE2110_END_CH1": 3,
                         "WE2110_END_CH2": 0},
    "cas": lambda t: {"CAS_TIME_OUT": t, "CAS_MOTION": 1},
    "microsim": lambda t: {"MICROSIM_0601_TIME_OUT": t, "MICROSIM_0601_MOTION": 1, "MICROSIM_0601_BAUD_RATE": 3},
    "tenzo": lambda t: {"TENZO_BU4263_TIME_OUT": t, "TENZO_BU4263_MOTION": 1, "TENZO_BU4263_ARRAY_COUNT": 5,
                        "TENZO_BU4263_DIFFERENCE": 150, "TENZO_BU4263_FLOAT": 2},
    "flintec": lambda t: {"FLINTEC_FT_TIME_OUT": t, "FLINTEC_FT_MOTION": 1, "FLINTEC_FT_ED": 0},
    "ricelake": lambda t: {"RICELAKE_TIME_OUT": t, "RICELAKE_MOTION": 1},
}


def model_keys(model, timeout=3, **overrides):
    keys = MODEL_KEYS[model](timeout)
    keys.update(overrides)
    return keys


# ---------------------------------------------------------------- simulated indicators

def com_link(number):
    return os.path.join(COM_DIR, f"com{number}")


def simulator(model, com, **kw):
    """A simulated indicator on COM<com> (the link PX_COM_DIR/com<com> points to its pty)."""
    return pxsim.Simulator(model, link=com_link(com), **kw)


def silent_port(com):
    """A pty on COM<com> that nobody writes to: the port opens, no data ever comes."""
    sim = pxsim.Simulator("ricelake", link=com_link(com), rate=1.0)
    sim.silent = True
    return sim


# ---------------------------------------------------------------- TCP client

def parse_client_output(text):
    packets, events = [], []
    for line in text.replace("\r\n", "\n").split("\n"):
        if not line:
            continue
        if line.startswith("#"):
            events.append(line[1:].strip())
            continue
        ms, _, payload = line.partition(" ")
        try:
            packets.append((int(ms), payload))
        except ValueError:
            events.append(line)
    return packets, events


class Follower:
    """A Windows program in the background whose output lines are read as they come and
    stamped with this process's monotonic clock, so a test can wait for a line after
    something it did. Output goes through a file (see run_wine), followed by a thread."""

    def __init__(self, args, env=None, encoding="utf-8"):
        self.args = args
        self.started = time.monotonic()
        self._out = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=self._out,
                                     stderr=subprocess.DEVNULL, env=env or wine_env())
        self.encoding = encoding
        self.lines = []            # (monotonic time, line)
        self._cond = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        followers.append(self)

    def _read(self):
        pos, partial = 0, b""
        with open(self._out.fileno(), "rb", closefd=False) as f:
            while True:
                done = self.proc.poll() is not None
                f.seek(pos)
                data = f.read()
                pos += len(data)
                partial += data
                *complete, partial = partial.split(b"\n")
                if complete:
                    now = time.monotonic()
                    with self._cond:
                        for raw in complete:
                            self.lines.append((now, raw.decode(self.encoding, "replace").rstrip("\r")))
                        self._cond.notify_all()
                if done:
                    break
                time.sleep(0.02)
        self._out.close()
        with self._cond:
            self._cond.notify_all()

    def wait_line(self, predicate, timeout, since=0.0):
        """(time, line) of the first line after since for which predicate holds, or None."""
        end = time.monotonic() + timeout
        with self._cond:
            while True:
                for t, l in self.lines:
                    if t >= since and predicate(l):
                        return t, l
                left = end - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and not self._reader.is_alive()):
                    return None
                self._cond.wait(min(left, 0.2))

    def finish(self, timeout):
        """Waits for the end (killing the program after timeout) and for the last line."""
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
        self._reader.join(timeout=10)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def describe(self, since, last=15):
        """Its command, whether it ended, and its last lines with their times (s after since)."""
        code = self.proc.poll()
        with self._cond:
            lines = list(self.lines)
        name = os.path.basename(self.args[1]) if len(self.args) > 1 else self.args[0]
        head = (f"{name} {' '.join(self.args[2:])[:120]} (started {self.started - since:+.2f} s, "
                f"{'running' if code is None else f'exit code {code}'}, {len(lines)} lines)")
        shown = [f"  {t - since:+8.2f} s  {l[:200]}" for t, l in lines[-last:]]
        if len(lines) > last:
            shown.insert(0, f"  ... {len(lines) - last} earlier lines")
        return "\n".join([head] + shown)


# Every Follower started by this process, oldest first (a failing test describes its own).
followers = []


class Client(Follower):
    """pxclient.exe in the background. result() waits for the end and gives (packets, events)
    with pxclient's own times."""

    def __init__(self, port, seconds=5.0, mode="read", packets=0, host="127.0.0.1"):
        """seconds: how long it stays connected, counted from the connection (pxclient's own
        clock, so a slow Wine start takes nothing from it); packets: it ends after that many."""
        self.port = port
        args = ["wine", CLIENT, "--host", host, "--port", str(port), "--seconds", str(seconds), "--mode", mode]
        if packets:
            args += ["--packets", str(packets)]
        super().__init__(args, encoding="cp1251")
        self.seconds = seconds

    def packets_since(self, since=0.0):
        """[(monotonic time, text)] of the packets received after since."""
        with self._cond:
            return [(t, l.partition(" ")[2]) for t, l in self.lines if t >= since and not l.startswith("#")]

    def wait_packet(self, predicate, timeout, since=0.0):
        """The first packet text after since for which predicate holds, or None after timeout."""
        found = self.wait_line(lambda l: not l.startswith("#") and predicate(l.partition(" ")[2]), timeout, since)
        return found[1].partition(" ")[2] if found else None

    def connected(self, timeout=30.0):
        found = self.wait_line(lambda l: l.startswith("# connected") or l.startswith("# connect-failed"), timeout)
        return bool(found) and found[1].startswith("# connected")

    def connected_at(self):
        """This process's monotonic time when the connection was made, or None."""
        with self._cond:
            return next((t for t, l in self.lines if l.startswith("# connected")), None)

    def verdict(self):
        """In a word what happened to it: never connected ("not accepted"), connected and got
        nothing ("not sent"), or how many packets it got."""
        with self._cond:
            lines = [l for _, l in self.lines]
        packets = [l for l in lines if not l.startswith("#")]
        failed = next((l for l in lines if l.startswith("# connect-failed")), None)
        if failed:
            return f"not accepted: {failed[2:]} (port {self.port})"
        if not any(l.startswith("# connected") for l in lines):
            return f"not accepted: no connection yet (port {self.port}, {'running' if self.proc.poll() is None else 'ended'})"
        end = next((l for l in lines if l.startswith("# closed") or l.startswith("# server-closed")), None)
        if not packets:
            return f"not sent: connected, no packet{(' (' + end[2:] + ')') if end else ' yet'} (port {self.port})"
        return f"{len(packets)} packets (port {self.port}){(' (' + end[2:] + ')') if end else ''}"

    def describe(self, since, last=15):
        return self.verdict() + "\n" + super().describe(since, last)

    def stream_problem(self, count, gap_ms=2500):
        """None when it got count packets or more, the first within gap_ms of its connection
        and each next within gap_ms of the one before (times of pxclient's own clock, so what
        counts is the stream as it came, not how late Wine started the client); else what
        was wrong."""
        packets, events = parse_client_output("\n".join(l for _, l in list(self.lines)))
        connected = next((int(e.split()[1]) for e in events if e.startswith("connected ")), None)
        if connected is None:
            return self.verdict()
        if len(packets) < count:
            return f"{self.verdict()}, {count} expected"
        times = [connected] + [ms for ms, _ in packets]
        gaps = [b - a for a, b in zip(times, times[1:])]
        if max(gaps) > gap_ms:
            return f"a gap above {gap_ms} ms (from the connection, then between packets): {gaps}"
        return None

    def result(self, timeout=None):
        self.finish(timeout or self.seconds + 60)
        with self._cond:
            return parse_client_output("\n".join(l for _, l in self.lines))


def read_packets(port, seconds=3.5, **kw):
    return Client(port, seconds=seconds, **kw).result()


def read_stream(port, count=2, timeout=20.0):
    """A client that stays until it got count packets (at most timeout seconds from its
    connection); it has ended when this returns (see Client.stream_problem)."""
    client = Client(port, seconds=timeout, packets=count)
    client.result()
    return client


# ---------------------------------------------------------------- the add-in through pxhost

ADDIN = pxhostlib.DLL        # PX_ADDIN_DLL: the real Ponderix.dll
HOST = pxhostlib.HOST        # PX_ADDIN_HOST: pxhost.exe of the same bitness
WEIGHT_METHOD = 1            # the number FindMethod gives "ПолучитьВес"
WAIT_CAPTION = "Получаю вес от сервера..."
ADDIN_CAPTION = "Ponderix"   # caption of the weight method's own message boxes


def weight_call(caption, host, port, minimum):
    """pxhost's command for one call of the weight method."""
    return f"call {WEIGHT_METHOD} {pxhostlib.s(caption)} {pxhostlib.s(host)} i:{port} i:{minimum}"


def result_value(record):
    """The weight method's answer as a number ("r:12.35" -> 12.35), or None."""
    value = record.get("result", "") if record else ""
    return float(value[2:]) if value.startswith("r:") else None


class Host(Follower):
    """pxhost.exe with the real Ponderix.dll (loaded from its path), running the given
    commands in the background. Records are stamped as they come (see Follower).

    msgbox_auto: pxhost reports every message box of its thread and presses OK after that
    many ms. code_page: the Unix locale whose ANSI code page the host gets (ru_RU.UTF-8: 1251;
    see pxhostlib.code_page_env)."""

    def __init__(self, *commands, msgbox_auto=None, code_page=None):
        check_addin_environment()
        args = ["wine", HOST, "--dll", pxhostlib.windows_path(ADDIN)]
        if msgbox_auto is not None:
            args += ["--msgbox-auto", str(msgbox_auto)]
        args += list(commands)
        super().__init__(args, env=wine_env(pxhostlib.code_page_env(code_page) if code_page else None))
        self.started = time.monotonic()

    def records(self, kind=None):
        with self._cond:
            found = [pxhostlib.Record(l) for _, l in self.lines]
        return [r for r in found if kind is None or r.kind == kind]

    def wait_record(self, kind, timeout):
        """(time, record) of the first record of that kind, or (None, None)."""
        found = self.wait_line(lambda l: l.split("\t", 1)[0] == kind, timeout)
        return (found[0], pxhostlib.Record(found[1])) if found else (None, None)

    def call_result(self, timeout):
        """(seconds from the start, the weight method's answer) once the call has returned."""
        t, record = self.wait_record("call", timeout)
        if record is None:
            return None, None
        return t - self.started, result_value(record)

    def window(self, cls, title=None, timeout=20.0):
        """A top-level window of this host program."""
        return find_window(cls, title, timeout, visible=True, exe="pxhost")

    def message_box(self, caption=None, timeout=10.0):
        return message_box(caption, timeout, exe="pxhost")


# ---------------------------------------------------------------- the server

class Server:
    """One PonderixSrv.exe in its own folder (a copy of the program, its conf, its ini)."""

    def __init__(self, name, conf=None, preload=False, modem_log=None):
        self.name = name
        self.dir = os.path.join(WORK, name)
        self.tag = "\\" + name + "\\"   # how its windows are told apart: the folder in the program path
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        self.exe = os.path.join(self.dir, "PonderixSrv.exe")
        shutil.copy2(SERVER, self.exe)
        if conf is not None:
            self.write_conf(conf)
        self.preload = preload
        self.modem_log = modem_log
        self.proc = None
        self.log_path = os.path.join(self.dir, "wine-output.log")

    def write_conf(self, conf):
        data = conf if isinstance(conf, bytes) else conf.encode("cp1251")
        with open(os.path.join(self.dir, "PonderixSrv.conf"), "wb") as f:
            f.write(data)

    def read_conf(self):
        try:
            with open(os.path.join(self.dir, "PonderixSrv.conf"), "rb") as f:
                return f.read().decode("cp1251")
        except FileNotFoundError:
            return None

    def start(self, wait=True, timeout=30.0, env=None):
        """Starts the program; env: variables to set or change for it."""
        extra = dict(env or {})
        if self.preload:
            if not PRELOAD:
                raise unittest.SkipTest("PX_E2E_PRELOAD is not set")
            extra["LD_PRELOAD"] = os.path.join(PRELOAD, "$LIB", "pxmodem.so")
            if self.modem_log:
                extra["PXMODEM_LOG"] = self.modem_log
        log = open(self.log_path, "ab")
        self.proc = subprocess.Popen(["wine", self.exe], cwd=self.dir, stdin=subprocess.DEVNULL, stdout=log,
                                     stderr=subprocess.STDOUT, env=wine_env(extra))
        log.close()
        if wait and not self.wait_application(timeout):
            # Ended here, not in the test's tear-down: the next case of the same test would
            # meet this instance and fail on the single-instance warning instead.
            state = "still running" if self.running() else f"ended with exit code {self.proc.returncode}"
            self.kill()
            raise AssertionError(f"{self.name}: the server's application window did not appear in {timeout:g} s "
                                 f"({state}; ended now)\n{self.output_tail()}")
        return self

    def wait_application(self, timeout=30.0):
        return self.find_window(cls="TApplication", title=TITLE, timeout=timeout)

    def find_window(self, cls=None, title=None, timeout=10.0, visible=False):
        """A top-level window of this server."""
        return find_window(cls, title, timeout, visible, exe=self.tag)

    def message_box(self, caption=None, timeout=10.0):
        """A message box of this server."""
        return message_box(caption, timeout, exe=self.tag)

    def main_window(self, timeout=30.0):
        """The main window TPXSrv (found once, then reused while it exists)."""
        cached = getattr(self, "_main", None)
        if cached and probe("rect", cached, check=False):
            return cached
        self._main = self.find_window(cls="TPXSrv", title=TITLE, timeout=timeout)
        return self._main

    def label_after(self, caption, timeout=10.0):
        """The text of the value label that stands on the same row as the label caption."""
        main = self.main_window()
        if not main:
            return None
        controls = children(main, minimum=1, timeout=timeout)
        anchor = next((c for c in controls if c.text == caption), None)
        if anchor is None:
            return None
        row = [c for c in controls if c is not anchor and abs(c.rect[1] - anchor.rect[1]) <= 4
               and c.rect[0] > anchor.rect[0]]
        row.sort(key=lambda c: c.rect[0])
        return row[0].text if row else None

    def port_label(self):
        return self.label_after("Используемый TCP порт :")

    def clients_label(self):
        return self.label_after("Подключений через TCP порт :")

    def weight_label(self):
        main = self.main_window()
        for c in children(main, minimum=1):
            if c.text and (c.text[0].isdigit() or c.text[0] == "-") and c.rect[3] - c.rect[1] >= 40:
                return c.text
        return None

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def output(self):
        """What Wine wrote for this server so far. Started with WINEDEBUG=warn+seh, Wine 8 shows
        the program's debugger output there ("warn:seh:OutputDebugStringA ...")."""
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def output_tail(self, size=3000):
        """The end of Wine's output for this server, for a failure's message."""
        try:
            text = self.output()
        except OSError:
            return "(no Wine output)"
        text = text[-size:] if text else ""
        return "Wine output (end):\n" + (text.rstrip() or "(empty)")

    def describe(self):
        """Running or not, the client count it shows, and the end of its Wine output."""
        if self.proc is None:
            return f"{self.name}: not started"
        if self.running():
            try:
                clients = self.clients_label()
            except ProbeError as e:
                clients = f"unknown ({e})"
            state = f"running, pid {self.proc.pid}, clients label {clients!r}"
        else:
            code = self.proc.returncode
            state = f"ended, exit code {code} (0x{code & 0xFFFFFFFF:08X})"
        return f"{self.name}: {state}\n{self.output_tail(2000)}"

    def answer_until_exit(self, timeout=60.0):
        """Answers whatever this server shows until it ends: a box with Yes where it has one,
        else with its first button; the settings dialog by closing it (Cancel). Returns (exit
        code or None, the captions of what it answered, in order)."""
        seen = []
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if not self.running():
                return self.proc.returncode, seen
            box = self.message_box(timeout=0.5)
            if box:
                seen.append(box.caption)
                box.press(6 if 6 in box.buttons else min(box.buttons or [1]))
                wait_gone(box.hwnd, 10)
                continue
            dialog = self.find_window(title=SETTINGS_CAPTION, timeout=0.5)
            if dialog:
                seen.append(SETTINGS_CAPTION)
                probe("close", dialog)
                wait_gone(dialog, 10)
        return (None if self.running() else self.proc.returncode), seen

    def wait_exit(self, timeout=30.0):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def kill(self):
        """Ends this server by its process id (no close sequence)."""
        if self.proc is not None and self.proc.poll() is None:
            try:
                self.proc.send_signal(signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait(timeout=30)
        # A 64-bit server runs in a process of its own behind the one started here (Wine's
        # launcher): it is found by its program path, which only this server has.
        for pid in server_processes(self.dir):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        # Wine removes the windows of a killed process a moment later.
        wait_until(lambda: not top_windows(exe=self.tag), 10, 0.3)

    def close(self, timeout=30.0):
        """The user's way out: close the main window and answer Yes to the question."""
        main = self.main_window(timeout=5)
        if not main:
            return False
        probe("close", main)
        box = self.message_box(CLOSE_CAPTION, timeout=10)
        if not box:
            return False
        box.press(6)   # IDYES
        return self.wait_exit(timeout) is not None


def server_processes(folder):
    """Process ids of the PonderixSrv.exe processes started from folder (a server's own; the
    other bitness's suite may run the same scenario side by side from a folder of its build
    tree). Wine shows the Windows path (Z:\\...), so both slash kinds are looked for."""
    exe = os.path.join(folder, "PonderixSrv.exe")
    needles = (exe, exe.replace("/", "\\"))
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            continue
        if any(n in cmdline for n in needles):
            found.append(int(pid))
    return found


class ServerTest(unittest.TestCase):
    """Base class: environment check, and every server and simulator a test made is ended.
    A failure's message tells what the programs of the test did: each server's state, client
    count and Wine output, each client's verdict and its lines with their times, and the
    pxprobe runs that failed."""

    def setUp(self):
        check_environment()
        self._servers = []
        self._sims = []
        self._began = time.monotonic()
        self._followers_from = len(followers)

    def tearDown(self):
        for s in self._servers:
            s.kill()
        for sim in self._sims:
            sim.close()

    DIAGNOSTICS = "---- what the test's programs did"

    def _formatMessage(self, msg, standardMsg):
        # Every assert method builds its failure's message here, while the programs still run.
        return f"{super()._formatMessage(msg, standardMsg)}\n{self.diagnostics()}"

    def fail(self, msg=None):
        # Asserts call it with a message _formatMessage made; a test's own call has none yet.
        if self.DIAGNOSTICS not in str(msg):
            msg = f"{msg}\n{self.diagnostics()}"
        raise self.failureException(msg)

    def diagnostics(self):
        try:
            began = getattr(self, "_began", time.monotonic())
            parts = [f"{self.DIAGNOSTICS} (times in s since the test began, now "
                     f"{time.monotonic() - began:+.2f} s)"]
            parts += [s.describe() for s in getattr(self, "_servers", [])]
            parts += [f.describe(began) for f in followers[getattr(self, "_followers_from", 0):]]
            failed = [f"  {t - began:+8.2f} s  {what}" for t, what in probe_failures if t >= began]
            if failed:
                parts.append("pxprobe failures:\n" + "\n".join(failed))
            return "\n".join(parts)
        except Exception as e:   # the diagnostics must never hide the failure itself
            return f"(no diagnostics: {e!r})"

    @contextlib.contextmanager
    def case(self, msg=None, **params):
        """A subTest whose servers end with it, failed or not: the next case starts clean."""
        first = len(self._servers)
        with self.subTest(msg, **params):
            try:
                yield
            finally:
                for s in self._servers[first:]:
                    s.kill()

    def server(self, name, conf=None, start=True, **kw):
        s = Server(f"{type(self).__name__}.{self._testMethodName}.{name}", conf, **kw)
        self._servers.append(s)
        if start:
            s.start()
        return s

    def sim(self, model, com, **kw):
        sim = simulator(model, com, **kw)
        self._sims.append(sim)
        return sim

    def silent(self, com):
        sim = silent_port(com)
        self._sims.append(sim)
        return sim

    def hold_port(self, port):
        """Another program listens on TCP `port` until the test ends: the server cannot."""
        blocker = socket.socket()
        blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 0)
        blocker.bind(("0.0.0.0", port))
        blocker.listen(1)
        self.addCleanup(blocker.close)

    def busy_port(self):
        """A port taken free at run time and held, listening, until the test ends."""
        for _ in range(50):
            port = free_tcp_port()
            try:
                self.hold_port(port)
                return port
            except OSError:   # taken between the draw and the bind: draw again
                continue
        raise RuntimeError("no port could be held")

    def closed_port(self):
        """A port where nobody listens until the test ends: bound here, never listening, so a
        connection is refused and no other program can take it meanwhile."""
        for _ in range(50):
            port = free_tcp_port()
            s = socket.socket()
            try:
                s.bind(("0.0.0.0", port))
            except OSError:
                s.close()
                continue
            self.addCleanup(s.close)
            return port
        raise RuntimeError("no port could be held")


SKIP_CODE = 77   # ctest's SKIP_RETURN_CODE of the scenarios


def check_addin_environment():
    """The add-in and its host are there; the prefix gets pxhost's settings (a crash ends it)
    before the first start."""
    if not ADDIN or not HOST:
        raise unittest.SkipTest("PX_ADDIN_DLL / PX_ADDIN_HOST are not set (no add-in in this build)")
    global _addin_prefix
    if not _addin_prefix:
        pxhostlib.prepare_prefix()
        _addin_prefix = True


_addin_prefix = False


def main(addin=False):
    """Runs the scenarios of the calling file; without the Wine environment (or, for the
    add-in's scenarios, without the add-in) the whole file reports itself skipped to ctest
    instead of passing quietly."""
    try:
        check_environment()
        if addin:
            check_addin_environment()
    except unittest.SkipTest as e:
        print(f"skipped: {e}")
        sys.exit(SKIP_CODE)
    unittest.main(verbosity=2)
