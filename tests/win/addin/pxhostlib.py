"""Runs pxhost.exe, the test host that loads Ponderix.dll the way 1C:Enterprise does
(tests/tools/pxhost.cpp), and reads its records.

Environment (set by ctest, tests/win/addin/CMakeLists.txt): PX_ADDIN_HOST (pxhost.exe),
PX_ADDIN_DLL (Ponderix.dll), WINEPREFIX and DISPLAY (scripts/check's prefix and Xvfb).

    run = pxhostlib.run("findprop Title", f"call 1 {s('Весы')} s:127.0.0.1 i:1901 i:0")
    step = run.steps()[0]        # the answer to the first command, with its error records
    step.answer["number"]        # "1"
"""
import os
import random
import socket
import subprocess
import tempfile

HOST = os.environ.get("PX_ADDIN_HOST", "")
DLL = os.environ.get("PX_ADDIN_DLL", "")

S_OK = "0x00000000"
S_FALSE = "0x00000001"
E_UNEXPECTED = "0x8000FFFF"
E_FAIL = "0x80004005"


def free_tcp_port():
    """A TCP port for one test, taken at run time so that two runs on one machine (or the two
    bitnesses' suites side by side) never meet on a fixed number. Drawn at random below the
    kernel's ephemeral range (32768 and up: outgoing connections take those, and a Wine
    listener is now and then refused one) and checked free by binding it once."""
    for _ in range(400):
        port = random.randint(20000, 32767)
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            try:
                s.bind(("0.0.0.0", port))
                s.listen(1)
            except OSError:
                continue
        return port
    raise RuntimeError("no free TCP port in 20000-32767")


def free_tcp_ports(count):
    """count different free ports (see free_tcp_port)."""
    ports = []
    while len(ports) < count:
        port = free_tcp_port()
        if port not in ports:
            ports.append(port)
    return ports


def hexarg(text):
    """A word that survives any locale: "hex:" + the UTF-8 bytes."""
    return "hex:" + text.encode("utf-8").hex()


def word(text):
    """A text word for a command: plain when it is printable ASCII without blanks."""
    if text and all(33 <= ord(c) < 127 for c in text) and not text.startswith("hex:"):
        return text
    return hexarg(text)


def s(text):
    """A text value (VT_BSTR)."""
    return "s:" + word(text)


def unescape(field):
    out, i = [], 0
    while i < len(field):
        c = field[i]
        if c == "\\" and i + 1 < len(field):
            n = field[i + 1]
            out.append({"t": "\t", "n": "\n", "r": "\r", "\\": "\\"}.get(n, n))
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


class Record(dict):
    """One output line: its kind and its key=value fields (unescaped)."""

    def __init__(self, line):
        kind, *fields = line.split("\t")
        super().__init__()
        self.kind = kind
        for f in fields:
            key, _, value = f.partition("=")
            self[key] = unescape(value)

    @property
    def depth(self):
        return int(self.get("depth", "0"))

    def __repr__(self):
        return f"{self.kind}{dict(self)}"


class Step:
    """The answer to a top-level command with the error records and message boxes it caused."""

    def __init__(self, answer, errors, boxes, events):
        self.answer, self.errors, self.boxes, self.events = answer, errors, boxes, events

    def __repr__(self):
        return f"<{self.answer!r} errors={self.errors} boxes={self.boxes}>"


class Run:
    def __init__(self, rc, out, err):
        self.rc = rc
        self.stderr = err
        self.records = [Record(l) for l in out.replace("\r\n", "\n").split("\n") if l]

    def of(self, kind):
        return [r for r in self.records if r.kind == kind]

    def host(self):
        return self.of("host")[0]

    def steps(self, include_auto=False):
        """One Step per command given on the command line, in order (answers at depth 0). The
        automatic start ("new") and end ("done", "release") are left out unless asked for."""
        result, errors, boxes, events = [], [], [], []
        for r in self.records:
            if r.kind == "error":
                errors.append(r)
            elif r.kind == "msgbox":
                boxes.append(r)
            elif "ms" in r and r.depth == 0:
                result.append(Step(r, errors, boxes, events))
                errors, boxes, events = [], [], []
            elif r.kind not in ("host",):
                events.append(r)
        if include_auto:
            return result
        # The automatic start answers at depth 1 (inside "new"); the automatic end is the
        # last two answers per live object.
        return result[: len(result) - self.auto_end]

    auto_end = 0

    def __repr__(self):
        return "\n".join(repr(r) for r in self.records)


def wine_env(extra=None):
    """The environment of a Wine program; extra adds or changes variables ("" removes one)."""
    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
    env.pop("LD_PRELOAD", None)
    for key, value in (extra or {}).items():
        if value == "":
            env.pop(key, None)
        else:
            env[key] = value
    return env


# The prefix's regional settings (HKCU\Control Panel\International) are rewritten by every Wine
# program whose user locale (taken from LC_MESSAGES) differs from the one they were last written
# for, at its start, under every other program that reads them (the decimal separator of the
# server's weight label and of the add-in's messages). So every program of the suite keeps the
# suite's user locale and the prefix's locale is never rewritten: a test that wants another
# code page changes LC_CTYPE only (code_page_env), and one that wants a user's other decimal
# separator sets that one value, as the user would, while it holds the ctest lock px_desktop
# that every reader of it holds (decimal_separator).
INTERNATIONAL = r"HKCU\Control Panel\International"


def code_page_env(lang):
    """Variables for a Wine program that runs with the ANSI code page of the Unix locale lang
    (ru_RU.UTF-8: 1251) and the suite's user locale. That one is named outright: Wine takes a
    user locale of C or POSIX (none) from LC_CTYPE instead, which would be lang's; for Wine
    they mean en-US."""
    messages = os.environ.get("LC_ALL") or os.environ.get("LC_MESSAGES") or os.environ.get("LANG") or "C"
    if messages.split(".")[0] in ("C", "POSIX"):
        messages = "en_US.UTF-8"
    return {"LC_ALL": "", "LC_CTYPE": lang, "LC_MESSAGES": messages}


def _reg(*args):
    return run_wine(["wine", "reg", *args], 120)


class decimal_separator:
    """with decimal_separator(","): the prefix's user has that decimal separator (sDecimal)
    until the block ends; then the value it had comes back (or none, if it had none). Only
    for tests that hold px_desktop: the readers of the value hold it too."""

    def __init__(self, separator):
        self.separator = separator
        self.previous = None

    def __enter__(self):
        rc, out, _ = _reg("query", INTERNATIONAL, "/v", "sDecimal")
        if rc == 0:
            fields = [l.split(None, 2) for l in out.splitlines() if "REG_SZ" in l]
            self.previous = fields[0][2] if fields and len(fields[0]) == 3 else ""
        rc, _, err = _reg("add", INTERNATIONAL, "/v", "sDecimal", "/t", "REG_SZ", "/d", self.separator, "/f")
        if rc != 0:
            raise RuntimeError(f"reg add sDecimal: {err.strip()}")
        return self

    def __exit__(self, *exc):
        if self.previous is None:
            _reg("delete", INTERNATIONAL, "/v", "sDecimal", "/f")
        else:
            _reg("add", INTERNATIONAL, "/v", "sDecimal", "/t", "REG_SZ", "/d", self.previous, "/f")
        return False


def run_wine(cmd, timeout, env=None):
    """Runs a Windows program to its end; (exit code, stdout, stderr) as text. Output goes
    through files, not pipes: Wine's helper processes may inherit the handles and keep a
    pipe open long after the program ended."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=wine_env(env))
        try:
            rc = p.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            raise
        out.seek(0)
        err.seek(0)
        return rc, out.read().decode("utf-8", "replace"), err.read().decode("utf-8", "replace")


def windows_path(unix_path):
    """The path as Wine's Z: drive shows a Unix path."""
    return "Z:" + os.path.abspath(unix_path).replace("/", "\\")


def run(*commands, dll=None, progid=False, auto=True, errorlog=True, msgbox_auto=None, env=None, timeout=120):
    """Runs pxhost.exe with the commands; by default on the DLL of the build (--dll), with
    progid=True by the registered ProgID instead."""
    cmd = ["wine", HOST]
    if not progid:
        cmd += ["--dll", windows_path(dll or DLL)]
    if not errorlog:
        cmd.append("--no-errorlog")
    if not auto:
        cmd.append("--no-auto")
    if msgbox_auto is not None:
        cmd += ["--msgbox-auto", str(msgbox_auto)]
    cmd += list(commands)
    rc, out, err = run_wine(cmd, timeout, env)
    result = Run(rc, out, err)
    if auto:
        result.auto_end = 2 * sum(1 for r in result.records if r.kind == "create" and r.get("hr") == S_OK)
    return result


def prepare_prefix():
    """Settings of the test prefix: a crash ends the program instead of opening winedbg's
    dialog, which would hang a headless run. (Unmanaged windows, which spare every closed
    window Wine's wait for a window manager under Xvfb, are set for the whole prefix when it
    is made: px_make_prefix in tests/lib/pxwine.sh.)"""
    for key, value, kind, data in (
        (r"HKCU\Software\Wine\WineDbg", "ShowCrashDialog", "REG_DWORD", "0"),
    ):
        rc, _, err = run_wine(["wine", "reg", "add", key, "/v", value, "/t", kind, "/d", data, "/f"], 120)
        if rc != 0:
            raise RuntimeError(f"reg add {key}: {err.strip()}")
