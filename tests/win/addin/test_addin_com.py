#!/usr/bin/env python3
"""Ponderix.dll as 1C:Enterprise sees it, under Wine: registration by regsvr32, every answer
of the host protocol, the weight method's message boxes, a host that re-enters the add-in
from inside a weight call, a server that never pauses, a client that cannot start, and
unloading. The host is pxhost.exe of the same bitness.
"""
import os
import shutil
import socket
import subprocess
import sys
import threading
import time
import unittest

import pxhostlib
from pxhostlib import E_UNEXPECTED, S_FALSE, S_OK, s, word

BITS = 64 if os.environ.get("PX_ADDIN_BITS") == "8" else 32
CLSID = "{DA014AAA-6BE4-4F43-9C71-840A6EE44594}"

NO_SERVER = "127.0.0.1"
NO_SERVER_PORT = 1          # nobody listens there: the wait window ends with -3
VERDICT_MS = 15 * 350       # the wait window decides at its fifteenth tick at the latest
OK_BUTTON = "Принять"
CANCEL_BUTTON = "Отмена"
# The loopback server that never pauses listens here: a port taken free when the run starts.
FLOOD_PORT = pxhostlib.free_tcp_port()


class LoopbackServer:
    """A test server on 127.0.0.1 (port 0: one taken free now): each connection gets its own
    thread running `feed(conn)` until `stop()`; the subclass says what it sends."""

    def __init__(self, port=0):
        self.stopping = threading.Event()
        self.accepted = []           # time.monotonic() of each accept
        self.conns = []
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port or pxhostlib.free_tcp_port()))
        self.port = self.listener.getsockname()[1]
        self.listener.listen(8)
        self.listener.settimeout(0.2)
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.stopping.is_set():
            try:
                conn, _ = self.listener.accept()
            except OSError:
                continue
            self.accepted.append(time.monotonic())
            self.conns.append(conn)
            threading.Thread(target=self.feed, args=(conn,), daemon=True).start()

    def feed(self, conn):
        raise NotImplementedError

    def stop(self):
        self.stopping.set()
        for conn in self.conns:
            try:
                conn.shutdown(socket.SHUT_RDWR)     # ends a send that the client never took
            except OSError:
                pass
        self.thread.join()
        self.listener.close()


class FloodServer(LoopbackServer):
    """A loopback server that sends `packet` back to back, without a pause, to every
    connection until it is stopped; it counts the bytes it got rid of."""

    def __init__(self, port, packet):
        self.burst = packet.encode("ascii") * max(1, (256 * 1024) // len(packet))
        self.sent = 0
        super().__init__(port)

    def feed(self, conn):
        conn.settimeout(0.5)
        with conn:
            while not self.stopping.is_set():
                try:
                    self.sent += conn.send(self.burst)
                except socket.timeout:
                    continue
                except OSError:
                    return


def packet_of(text):
    """The weight server's packet of a weight text under today's key, made by pxhost."""
    run = pxhostlib.run("packet " + text, auto=False, timeout=60)
    return run.of("packet")[0]["data"]


class AddInTest(unittest.TestCase):
    maxDiff = None

    def assertError(self, record, description, prefix=False):
        """An IErrorLog.AddError record as the component must fill it."""
        text = record["description"]
        self.assertTrue(text.startswith("s:"), record)
        if prefix:
            self.assertTrue(text[2:].startswith(description) and len(text) > len(description) + 2, record)
        else:
            self.assertEqual(text[2:], description)
        self.assertEqual(
            {k: record[k] for k in ("property", "code", "source", "scode", "reserved", "helpfile", "helpcontext",
                                     "pvreserved", "deferred")},
            {"property": "null", "code": "1006", "source": "s:Ponderix", "scode": pxhostlib.E_FAIL,
             "reserved": "0", "helpfile": "nulls", "helpcontext": "0", "pvreserved": "0x0", "deferred": "0x0"})

    def assertBox(self, box, text):
        """A message box of the weight method: no owner, caption "Ponderix", error icon, one
        button, OK (its label is the system's own: "OK" or "ОК")."""
        self.assertEqual((box["caption"], box["text"], box["owner"], box["icon"], box["buttons"].partition(":")[0]),
                         ("Ponderix", text, "0x0", "error", "1"))
        self.assertNotIn(",", box["buttons"])

    def assertSteps(self, run, cases):
        """cases: (command, expected answer fields, expected error descriptions). An expected
        description ending in "..." is a prefix that must be followed by a reason."""
        steps = run.steps()
        self.assertEqual(len(steps), len(cases), run)
        for step, (command, fields, errors) in zip(steps, cases):
            with self.subTest(command=command):
                self.assertEqual({k: step.answer.get(k) for k in fields}, fields, step)
                self.assertEqual(len(step.errors), len(errors), step)
                for record, expected in zip(step.errors, errors):
                    if expected.endswith("..."):
                        self.assertError(record, expected[:-3], prefix=True)
                    else:
                        self.assertError(record, expected)


class ProtocolAnswers(AddInTest):
    """Every method of IInitDone and ILanguageExtender, answered between Init and Done."""

    def test_answers(self):
        param = "Параметр номер {} не может быть преобразован в {}."
        cases = [
            # Names: Russian and English, exact and case-sensitive; a method name is no property.
            ("findprop Title", {"hr": S_OK, "number": "1"}, []),
            ("findprop title", {"hr": S_FALSE, "number": "-1"}, []),
            ("findprop " + word("Заголовок"), {"hr": S_OK, "number": "1"}, []),
            ("findprop IconType", {"hr": S_OK, "number": "0"}, []),
            ("findprop " + word("Пиктограмма"), {"hr": S_OK, "number": "0"}, []),
            ("findprop " + word("Title "), {"hr": S_FALSE, "number": "-1"}, []),
            ("findprop", {"hr": S_FALSE, "number": "-1"}, []),
            ("findprop Ponderix", {"hr": S_FALSE, "number": "-1"}, []),
            ("findmethod Ponderix", {"hr": S_OK, "number": "1"}, []),
            ("findmethod " + word("ПолучитьВес"), {"hr": S_OK, "number": "1"}, []),
            ("findmethod " + word("получитьвес"), {"hr": S_FALSE, "number": "-1"}, []),
            ("findmethod", {"hr": S_FALSE, "number": "-1"}, []),
            ("findmethod Title", {"hr": S_FALSE, "number": "-1"}, []),
            # Counts and names as the host receives them.
            ("nprops", {"hr": S_OK, "count": "5"}, []),
            ("nmethods", {"hr": S_OK, "count": "5"}, []),
            ("propname 0 0", {"hr": S_OK, "name": "s:"}, []),
            ("propname 1 1", {"hr": S_OK, "name": "s:"}, []),
            ("methodname 1 0", {"hr": S_OK, "name": "s:"}, []),
            ("methodname 0 1", {"hr": S_OK, "name": "s:"}, []),
            ("readable 0", {"hr": S_OK, "answer": "12345"}, []),
            ("writable 1", {"hr": S_OK, "answer": "12345"}, []),
            ("nparams 1", {"hr": S_OK, "count": "4"}, []),
            ("nparams 0", {"hr": S_OK, "count": "0"}, []),
            ("nparams 2", {"hr": S_OK, "count": "0"}, []),
            ("hasret 0", {"hr": S_OK, "answer": "1"}, []),
            ("hasret 99", {"hr": S_OK, "answer": "1"}, []),
            ("defvalue 1 0", {"hr": S_OK, "value": "empty"}, []),
            ("callproc 1 s:a s:b i:1 i:2", {"hr": S_FALSE}, []),
            # Properties: starting values, round trips, the platform's conversions.
            ("getprop 1", {"hr": S_OK, "value": "s:"}, []),
            ("getprop 0", {"hr": S_OK, "value": "i:0"}, []),
            ("getprop 5", {"hr": S_FALSE, "value": "empty"}, []),
            ("getprop -1", {"hr": S_FALSE, "value": "empty"}, []),
            ("setprop 0 i:7", {"hr": S_OK}, []),
            ("getprop 0", {"hr": S_OK, "value": "i:7"}, []),
            ("setprop 0 s:12", {"hr": S_OK}, []),
            ("getprop 0", {"hr": S_OK, "value": "i:12"}, []),
            ("setprop 0 s:abc", {"hr": S_FALSE}, ["Ошибка изменения свойства: ..."]),
            ("getprop 0", {"hr": S_OK, "value": "i:12"}, []),
            ("setprop 1 " + s("Весы № 2, Қарағанды"), {"hr": S_OK}, []),
            ("getprop 1", {"hr": S_OK, "value": "s:Весы № 2, Қарағанды"}, []),
            ("setprop 1 r:1.5", {"hr": S_OK}, []),
            ("getprop 1", {"hr": S_OK, "value": "s:1.5"}, []),
            ("setprop 1 disp", {"hr": S_FALSE}, ["Ошибка изменения свойства: ..."]),
            ("getprop 1", {"hr": S_OK, "value": "s:1.5"}, []),
            ("setprop 2 i:1", {"hr": S_FALSE}, []),
            # The method: another number, then parameters that do not convert (nothing shown).
            ("call 2 s:a s:b i:1 i:2", {"hr": S_FALSE, "result": "i:0"}, []),
            ("call 0", {"hr": S_FALSE, "result": "i:0"}, []),
            ("call 1 s:Caption s:localhost s:abc i:0", {"hr": S_OK, "result": "i:0"}, [param.format(3, "целое число")]),
            ("call 1 null s:localhost i:1901 i:0", {"hr": S_OK, "result": "i:0"}, [param.format(1, "строку")]),
            ("call 1 s:Caption disp i:1901 i:0", {"hr": S_OK, "result": "i:0"}, [param.format(2, "строку")]),
            ("call 1 s: s:localhost i:1901 s:abc", {"hr": S_OK, "result": "i:0"}, [param.format(4, "целое число")]),
            ("call 1 s:Caption", {"hr": S_OK, "result": "i:0"}, [param.format(2, "строку")]),
            ("call 1 @null", {"hr": S_OK, "result": "i:0"}, [param.format(1, "строку")]),
            ("call 1 @nullptr", {"hr": S_OK, "result": "i:0"}, [param.format(1, "строку")]),
            ("call 1 @bstr s:Caption s:localhost s:1901 s:0", {"hr": S_OK, "result": "i:0"},
             [param.format(1, "строку")]),
        ]
        # Every creation makes a new object with its own values ("new" and "use" answer
        # through other records).
        multi = [("getprop 0", {"obj": "1", "value": "i:0"}, []), ("getprop 0", {"obj": "0", "value": "i:12"}, [])]
        run = pxhostlib.run(*[c for c, _, _ in cases], "new", multi[0][0], "use 0", multi[1][0])
        # What 1C asks first: creation, Init, GetInfo, RegisterExtensionAs.
        self.assertEqual([(r.kind, r["hr"]) for r in run.records[1:5]],
                         [("create", S_OK), ("init", S_OK), ("getinfo", S_OK), ("register", S_OK)])
        self.assertEqual((run.records[3]["value"], run.records[4]["name"]), ("s:2000", "s:Ponderix"))
        self.assertSteps(run, cases + multi)

    def test_host_without_error_log(self):
        # The reports are lost; every answer stays as with an error log.
        run = pxhostlib.run("setprop 0 s:abc", "call 1 s:Caption s:localhost s:abc i:0", "getprop 0",
                            errorlog=False)
        self.assertEqual(run.of("init")[0]["errorlog"], "0")
        self.assertSteps(run, [
            ("setprop 0 s:abc", {"hr": S_FALSE}, []),
            ("call 1 ...", {"hr": S_OK, "result": "i:0"}, []),
            ("getprop 0", {"hr": S_OK, "value": "i:0"}, []),
        ])
        self.assertEqual(run.of("error"), [])

    def test_members_outside_init_and_done(self):
        # Without the member table every member refuses with E_UNEXPECTED and leaves nothing
        # behind that could be mistaken for an answer; Done and the last release let go of
        # every host interface exactly once.
        outside = [
            ("register", {"hr": E_UNEXPECTED, "name": "nulls"}),
            ("findprop Title", {"hr": E_UNEXPECTED, "number": "-1"}),
            ("findmethod Ponderix", {"hr": E_UNEXPECTED, "number": "-1"}),
            ("nprops", {"hr": E_UNEXPECTED, "count": "0"}),
            ("nmethods", {"hr": E_UNEXPECTED, "count": "0"}),
            ("propname 0 0", {"hr": E_UNEXPECTED, "name": "nulls"}),
            ("getprop 0", {"hr": E_UNEXPECTED, "value": "empty"}),
            ("setprop 0 i:7", {"hr": E_UNEXPECTED}),
            ("readable 0", {"hr": E_UNEXPECTED, "answer": "12345"}),
            ("nparams 1", {"hr": E_UNEXPECTED, "count": "0"}),
            ("defvalue 1 0", {"hr": E_UNEXPECTED, "value": "empty"}),
            ("hasret 1", {"hr": E_UNEXPECTED, "answer": "0"}),
            ("callproc 1", {"hr": E_UNEXPECTED}),
            (f"call 1 s: s:{NO_SERVER} i:{NO_SERVER_PORT} i:0", {"hr": E_UNEXPECTED, "result": "i:0"}),
        ]
        ref_fields = ("connection", "errorlog", "statusline", "asyncevent", "extwnds")
        refs = lambda *counts: dict(zip(ref_fields, map(str, counts)))
        cases = [("create", {"hr": S_OK}, [])]
        cases += [(c, f, []) for c, f in outside]
        cases += [("init", {"hr": S_OK, **refs(1, 1, 1, 1, 1)}, []),
                  ("getprop 0", {"hr": S_OK, "value": "i:0"}, []),
                  ("done", {"hr": S_OK, **refs(1, 0, 0, 0, 0)}, [])]
        cases += [(c, f, []) for c, f in outside]
        cases += [("release", {"left": "0", **refs(0, 0, 0, 0, 0)}, [])]
        run = pxhostlib.run(*[c for c, _, _ in cases], auto=False)
        self.assertSteps(run, cases)
        self.assertEqual(run.of("msgbox"), [])


class CodePages(AddInTest):
    """Russian names, message texts and captions are UTF-16 end to end: the same answers on a
    Windows whose ANSI code page is 1251 and on one whose code page is another. The other code
    page leaves the prefix's regional settings alone (a rewrite would change the decimal
    separator under every other program of the prefix): a separator set for the run is the
    one the host reads."""

    def test_russian_texts_on_any_code_page(self):
        caption = "Взвешивание № 1 (Қ)"
        for lang in ("C.UTF-8", "ru_RU.UTF-8"):
            with self.subTest(lang=lang), pxhostlib.decimal_separator("#"):
                run = pxhostlib.run(
                    "findprop " + word("Пиктограмма"), "findprop " + word("Заголовок"),
                    "findmethod " + word("ПолучитьВес"),
                    "at 300 windows", "at 500 press " + word(CANCEL_BUTTON),
                    f"call 1 {s(caption)} s:{NO_SERVER} i:{NO_SERVER_PORT} i:0",
                    f"call 1 s: s:{NO_SERVER} i:{NO_SERVER_PORT} i:0",
                    msgbox_auto=100, env=pxhostlib.code_page_env(lang))
                acp = run.host()["acp"]
                if lang.startswith("ru_") and acp != "1251":
                    self.skipTest("the ru_RU.UTF-8 locale is not installed")
                if not lang.startswith("ru_"):
                    self.assertNotEqual(acp, "1251")
                self.assertEqual(run.host()["decimal"], "#", "the run rewrote the prefix's regional settings")
                steps = run.steps()
                self.assertEqual([st.answer["number"] for st in steps[:3]], ["0", "1", "1"])
                windows = [r for r in run.of("window") if r["class"] == "TfrmWeight"]
                self.assertEqual([w["caption"] for w in windows], [caption])
                self.assertEqual(steps[3].answer["result"], "r:-1")
                self.assertEqual(steps[3].boxes, [])
                self.assertEqual(steps[4].answer["result"], "r:-3")
                self.assertEqual(len(steps[4].boxes), 1)
                self.assertBox(steps[4].boxes[0], "Отсутствует связь с сервером PonderixSrv.\r\n"
                                                  f"Хост: {NO_SERVER} Порт: {NO_SERVER_PORT}")


class WeightMethod(AddInTest):
    """The weight method's choice of window, its conversion of the minimum and the port, and
    its message boxes."""

    def test_windows_without_server(self):
        # A caption of one blank is a caption: the weight window, where "Отмена" gives -1
        # and no message; an empty caption: the wait window, -3 and its message box naming
        # the host and the port as passed.
        run = pxhostlib.run(
            "at 300 windows", "at 500 press " + word(CANCEL_BUTTON),
            f"call 1 {s(' ')} s:{NO_SERVER} i:70000 i:0",
            f"call 1 s: s:{NO_SERVER} i:{NO_SERVER_PORT} i:0",
            f"call 1 s: s:{NO_SERVER} i:{NO_SERVER_PORT + 65536} i:0",
            msgbox_auto=100, timeout=120)
        steps = run.steps()
        self.assertEqual([st.answer["hr"] for st in steps], [S_OK] * 3)
        weight = [r for r in steps[0].events if r.kind == "window" and r["class"] == "TfrmWeight"]
        self.assertEqual([(w["caption"], w["owner"]) for w in weight], [(" ", "0x0")])
        self.assertEqual((steps[0].answer["result"], steps[0].boxes), ("r:-1", []))
        for step, port in zip(steps[1:], (NO_SERVER_PORT, NO_SERVER_PORT + 65536)):
            self.assertEqual(step.answer["result"], "r:-3")
            self.assertEqual(len(step.boxes), 1)
            self.assertBox(step.boxes[0], f"Отсутствует связь с сервером PonderixSrv.\r\nХост: {NO_SERVER} Порт: {port}")
        self.assertEqual(run.of("error"), [])

    def test_a_client_that_cannot_start_gives_minus_2_in_both_windows(self):
        # The add-in's timers cannot be started (the host's session has none left): the
        # client's watchdog cannot be armed, so neither window opens; the box names the host
        # as it was passed, blanks and all, while the connection would have used it trimmed.
        host = "127.0.0.1   "
        run = pxhostlib.run(
            "settimer fail",
            f"call 1 s: {s(host)} i:{NO_SERVER_PORT} i:0",
            "at 4000 press " + word(CANCEL_BUTTON),    # a weight window that opened after all
            f"call 1 s:Caption {s(host)} i:{NO_SERVER_PORT} i:0",
            "settimer pass",
            msgbox_auto=100, timeout=120)
        steps = run.steps()
        self.assertEqual(steps[0].answer["patched"], "1", run)
        self.assertEqual([(st.answer["hr"], st.answer["result"]) for st in steps[1:3]], [(S_OK, "r:-2")] * 2, run)
        for step in steps[1:3]:
            self.assertEqual(len(step.boxes), 1, step)
            self.assertBox(step.boxes[0], f"Не могу создать TCP клиента.\r\nХост: {host} Порт: {NO_SERVER_PORT}")
            # A weight window that opened after all would have lasted until the cancel at 4 s.
            self.assertLess(int(step.answer["ms"]), 4000, step)
        # No window opened: the cancel kept in reserve for one never fired.
        self.assertEqual([p["command"] for p in run.of("pending")], ["press " + word(CANCEL_BUTTON)])
        self.assertEqual(run.of("error"), [])


class FloodingServer(AddInTest):
    """A server that streams valid packets without a pause: the windows' timers, painting,
    buttons, Esc and close box still get their turn, the verdicts come as with a normal server, and the host's
    process stays mostly idle."""

    def flood(self, text, *commands, **options):
        server = FloodServer(FLOOD_PORT, packet_of(text))
        try:
            start = time.monotonic()
            run = pxhostlib.run("cpu", *commands, "cpu", timeout=90, **options)
            wall = time.monotonic() - start
        finally:
            server.stop()
        cpu = [int(r["cpu"]) for r in run.of("cpu")]
        self.assertEqual(len(cpu), 2, run)
        calls = run.of("call")
        call_ms = sum(int(c["ms"]) for c in calls)
        used = cpu[1] - cpu[0]
        print(f"[ figures ] {text}: calls {[c['result'] for c in calls]} in {[c['ms'] for c in calls]} ms, "
              f"host CPU {used} ms in {call_ms} ms of calls, server sent {server.sent} bytes in {wall:.1f} s",
              file=sys.stderr)
        # The verdict timers and the clicks came through: the host was not kept busy reading.
        self.assertLess(used, call_ms // 3 + 300, run)
        return run

    def test_wait_window_decides_as_with_a_normal_server(self):
        run = self.flood("CX12,34", f"call 1 s: {s(' 127.0.0.1 ')} i:{FLOOD_PORT} i:0", msgbox_auto=100)
        call = run.of("call")[0]
        self.assertEqual((call["hr"], call["result"]), (S_OK, "r:12.34"), run)
        # Accepted at a good tick, not at the fifteenth (15 x 350 ms), where motion or
        # silence end.
        self.assertLess(int(call["ms"]), VERDICT_MS, run)
        self.assertEqual(run.of("msgbox"), [])

    def test_wait_window_motion_ends_at_the_15th_tick(self):
        run = self.flood("CM12,34", f"call 1 s: s:127.0.0.1 i:{FLOOD_PORT} i:0", msgbox_auto=100)
        call = run.of("call")[0]
        self.assertEqual((call["hr"], call["result"]), (S_OK, "r:-5"), run)
        # The fifteenth tick decides (about 5.25 s): not much before, and not at a thirtieth.
        self.assertGreater(int(call["ms"]), 4000, run)
        self.assertLess(int(call["ms"]), 2 * VERDICT_MS - 500, run)
        boxes = run.of("msgbox")
        self.assertEqual(len(boxes), 1)
        self.assertBox(boxes[0], "Дождитесь фиксации веса.")

    def test_weight_window_shows_the_weight_and_its_buttons_work(self):
        run = self.flood(
            "CX12,34",
            "at 1500 windows", "at 2000 press " + word(CANCEL_BUTTON),
            f"call 1 s:Caption s:127.0.0.1 i:{FLOOD_PORT} i:0",
            "at 1500 close",
            f"call 1 s:Caption s:127.0.0.1 i:{FLOOD_PORT} i:0",
            "at 1500 escape",
            f"call 1 s:Caption s:127.0.0.1 i:{FLOOD_PORT} i:0",
            "at 1500 press " + word(OK_BUTTON),
            f"call 1 s:Caption s:127.0.0.1 i:{FLOOD_PORT} i:0",
            msgbox_auto=100)
        calls = run.of("call")
        self.assertEqual([(c["hr"], c["result"]) for c in calls],
                         [(S_OK, "r:-1"), (S_OK, "r:-1"), (S_OK, "r:-1"), (S_OK, "r:12.34")], run)
        self.assertEqual([r["found"] for r in run.of("escape")], ["1"])
        # Each ended by its button, key or close at 1.5-2 s, never held up by the stream until
        # the host's time-out.
        for c in calls:
            self.assertLess(int(c["ms"]), 8000, run)
        labels = [r["text"] for r in run.of("child") if r["class"] == "PxLabel"]
        self.assertIn("12,34", labels, run)


class BurstServer(LoopbackServer):
    """A loopback server that sends each connection one frame of `junk_bytes` bytes of junk,
    then the packets one a second, the last one again and again; it notes, by its own clock,
    when it accepted each connection and when each packet went out."""

    def __init__(self, port, junk_bytes, packets):
        self.junk = b"{" + b"J" * (junk_bytes - 2) + b"}"
        self.packets = [p.encode("ascii") for p in packets]
        self.sent = []               # of each packet of the first connection, once it was handed to the kernel
        super().__init__(port)

    def feed(self, conn):
        first = conn is self.conns[0]
        with conn:
            try:
                conn.sendall(self.junk)
                start = time.monotonic()
                for k in range(10 ** 6):
                    if self.stopping.wait(max(0.0, start + k - time.monotonic())):
                        return
                    conn.sendall(self.packets[min(k, len(self.packets) - 1)])
                    if first:
                        self.sent.append(time.monotonic())
            except OSError:
                return


def packets_of(*texts):
    """The weight server's packets of the weight texts under today's key, made by pxhost."""
    run = pxhostlib.run(*("packet " + t for t in texts), auto=False, timeout=60)
    return [r["data"] for r in run.of("packet")]


class ServerBurst(AddInTest):
    """A server that sends one frame of megabytes of junk, then a weight a second: the
    add-in reads the burst to its end at once and keeps up with the packets that follow.
    Each later packet carries another weight, so what a window shows tells which packet it
    took. The times of the server (its accept, each send) and of the host (a call's length,
    "clock" and each "windows" list) are each measured by their own clock; the connection
    is made after the call began, so a send is placed no later on the host's clock than it
    was, and the delays below are upper bounds."""

    WEIGHTS = [f"12,{34 + k}" for k in range(12)]

    def serve(self, junk_bytes, *commands):
        port = pxhostlib.free_tcp_port()
        server = BurstServer(port, junk_bytes, packets_of(*("CX" + w for w in self.WEIGHTS)))
        try:
            run = pxhostlib.run(*(c.format(port=port) for c in commands), msgbox_auto=100, timeout=90)
        finally:
            server.stop()
        self.assertGreaterEqual(len(server.accepted), 1, run)
        return run, server

    def test_wait_window_takes_the_first_weight_after_the_burst(self):
        for mb in (1, 4):
            with self.subTest(junk_mb=mb):
                run, server = self.serve(mb << 20, "call 1 s: s:127.0.0.1 i:{port} i:0")
                call = run.of("call")[0]
                # From the connect to the first packet's send, and to the call's return.
                sent = [round((x - server.accepted[0]) * 1000) for x in server.sent[:1]]
                print(f"[ figures ] {mb} MB of junk: call {call['result']} in {call['ms']} ms, the first packet "
                      f"sent {sent} ms after the connect, accepted at most "
                      f"{[int(call['ms']) - x for x in sent]} ms after it", file=sys.stderr)
                # The first packet's weight: the next one, a second later, was not shown yet.
                self.assertEqual((call["hr"], call["result"]), (S_OK, "r:12.34"), run)
                self.assertEqual(run.of("msgbox"), [])

    def test_weight_window_shows_each_weight_within_a_second(self):
        snapshots = [f"at {ms} windows" for ms in range(100, 7001, 100)]
        # "Отмена" ends a window that refused the weight.
        run, server = self.serve(4 << 20, "clock", *snapshots, "at 7100 press " + word(OK_BUTTON),
                                 "at 7600 press " + word(CANCEL_BUTTON), "call 1 s:Caption s:127.0.0.1 i:{port} i:0")
        call = run.of("call")[0]
        self.assertEqual(call["hr"], S_OK, run)
        # When each weight was first listed, by the host's clock.
        first_seen, t = {}, None
        for r in run.records:
            if r.kind == "window":
                t = int(r["t"]) if r["class"] == "TfrmWeight" else None
            elif r.kind == "child" and t is not None and r["text"] in self.WEIGHTS:
                first_seen.setdefault(r["text"], t)
        start = int(run.of("clock")[0]["t"])
        last = max(int(r["t"]) for r in run.of("window"))
        delays = {}
        for k, sent in enumerate(server.sent[:len(self.WEIGHTS) - 1]):
            sent_at = start + round((sent - server.accepted[0]) * 1000)
            if sent_at + 1000 < last:            # listed for a whole second afterwards
                weight = self.WEIGHTS[k]
                delays[weight] = first_seen[weight] - sent_at if weight in first_seen else None
        print(f"[ figures ] 4 MB of junk, weight window: packets sent "
              f"{[round((x - server.accepted[0]) * 1000) for x in server.sent]} ms after the connect, "
              f"shown at most {delays} ms after their send", file=sys.stderr)
        self.assertGreaterEqual(len(server.sent), 3, "the server is still sending its junk: the add-in has not read it")
        self.assertGreaterEqual(len(delays), 3, run)
        for weight, delay in delays.items():
            with self.subTest(weight=weight):
                self.assertIsNotNone(delay, f"{weight} never shown")
                self.assertLess(delay, 1000)
        # The press took the weight on show: one of the packets'.
        self.assertIn(call["result"], [f"r:{float(w.replace(',', '.'))!r}" for w in self.WEIGHTS], run)


class ReEntrantHost(AddInTest):
    """A host that calls the add-in again from inside a weight call's modal loop."""

    def test_second_weight_call_is_refused_and_the_first_goes_on(self):
        refused = "Получение веса уже выполняется."
        run = pxhostlib.run(
            "new",                      # a second object: the refusal holds across objects
            "use 0",
            f"at 200 call 1 {s('Второй')} s:{NO_SERVER} i:{NO_SERVER_PORT} i:0",
            "at 250 use 1", f"at 300 call 1 s: s:{NO_SERVER} i:{NO_SERVER_PORT} i:0", "at 350 use 0",
            "at 400 windows",
            "at 500 press " + word(CANCEL_BUTTON),
            f"call 1 {s('Первый')} s:{NO_SERVER} i:{NO_SERVER_PORT} i:0",
            # While the wait window's message box is open the call still runs.
            f"at 300 call 1 {s('Третий')} s:{NO_SERVER} i:{NO_SERVER_PORT} i:0",
            f"call 1 s: s:{NO_SERVER} i:{NO_SERVER_PORT} i:0",
            "findprop Title",
            msgbox_auto=600, timeout=120)
        calls = run.of("call")
        first_nested, second_nested, outer, nested_in_box, wait = calls[:5]
        for nested, obj in ((first_nested, "0"), (second_nested, "1"), (nested_in_box, "0")):
            self.assertEqual((nested["hr"], nested["result"], nested["obj"], nested["depth"]), (S_OK, "i:0", obj, "1"))
        errors = run.of("error")
        self.assertEqual([(e["obj"], e["description"]) for e in errors], [("0", "s:" + refused), ("1", "s:" + refused),
                                                                          ("0", "s:" + refused)])
        for e in errors:
            self.assertError(e, refused)
        # One window only, the first call's, which ends as the user left it.
        self.assertEqual([(w["class"], w["caption"]) for w in run.of("window")], [("TfrmWeight", "Первый")])
        self.assertEqual((outer["hr"], outer["result"], outer["depth"]), (S_OK, "r:-1", "0"))
        self.assertEqual((wait["hr"], wait["result"]), (S_OK, "r:-3"))
        boxes = run.of("msgbox")
        self.assertEqual(len(boxes), 1)
        self.assertBox(boxes[0], f"Отсутствует связь с сервером PonderixSrv.\r\nХост: {NO_SERVER} Порт: {NO_SERVER_PORT}")
        self.assertEqual(run.of("findprop")[-1]["number"], "1")

    def test_done_and_release_inside_a_weight_call(self):
        # The host ends the component (Done), and then drops its last reference, from inside
        # the call's modal loop. The running call keeps its member table and its object until
        # it returns: a value stored in the table (a dispatch object whose references pxhost
        # counts) is still held after Done, and the host interfaces after the release.
        cancel = "at 500 press " + word(CANCEL_BUTTON)
        run = pxhostlib.run(
            "at 200 setprop 1 disp", "at 300 done", "at 350 refs", "at 400 findprop Title", cancel,
            f"call 1 s:Caption s:{NO_SERVER} i:{NO_SERVER_PORT} i:0",
            "refs", "findprop Title", "init", "findprop Title",
            "at 200 release", "at 300 refs", cancel,
            f"call 1 s:Caption s:{NO_SERVER} i:{NO_SERVER_PORT} i:0",
            "refs", timeout=120)
        refs = run.of("refs")
        self.assertEqual(len(refs), 4, run)
        inside_done, after_done, inside_release, after_release = refs
        self.assertEqual((inside_done["value"], inside_done["connection"], inside_done["errorlog"]), ("1", "1", "0"))
        self.assertEqual(after_done["value"], "0")
        calls = run.of("call")
        self.assertEqual([(c["hr"], c["result"]) for c in calls], [(S_OK, "r:-1"), (S_OK, "r:-1")])
        self.assertEqual([(f["hr"], f["number"]) for f in run.of("findprop")],
                         [(E_UNEXPECTED, "-1"), (E_UNEXPECTED, "-1"), (S_OK, "1")])
        self.assertEqual(run.of("release")[0]["left"], "1")
        self.assertEqual((inside_release["connection"], inside_release["errorlog"]), ("1", "1"))
        self.assertEqual({k: after_release[k] for k in ("connection", "errorlog", "statusline", "asyncevent", "extwnds")},
                         {k: "0" for k in ("connection", "errorlog", "statusline", "asyncevent", "extwnds")})


class Unloading(AddInTest):
    def test_can_unload_now_and_reload(self):
        run = pxhostlib.run(
            "canunload", "create", "canunload", "lock 1", "release", "canunload", "unload", "lock 0",
            "canunload", "unload",
            "new", "findmethod " + word("ПолучитьВес"),      # "new" loads the library again
            "at 300 press " + word(CANCEL_BUTTON), f"call 1 s:Caption s:{NO_SERVER} i:{NO_SERVER_PORT} i:0",
            "free", "canunload",
            auto=False, timeout=120)
        expected = [
            ("canunload", {"loaded": "0"}),
            ("create", {"hr": S_OK}),
            ("canunload", {"hr": S_FALSE}),                       # an object exists
            ("lock", {"hr": S_OK}),
            ("release", {"left": "0"}),
            ("canunload", {"hr": S_FALSE}),                       # the factory is locked
            ("unload", {"canunload": S_FALSE, "loaded": "1"}),
            ("lock", {"hr": S_OK}),
            ("canunload", {"hr": S_OK}),
            ("unload", {"canunload": S_OK, "loaded": "0"}),
            ("findmethod", {"hr": S_OK, "number": "1"}),
            ("call", {"hr": S_OK, "result": "r:-1"}),
            ("canunload", {"hr": S_OK}),
        ]
        # "new" and "free" answer through the commands they run, one level down.
        steps = [st.answer for st in run.steps()]
        self.assertEqual([(a.kind, {k: a.get(k) for k in fields}) for a, (_, fields) in zip(steps, expected)],
                         expected)
        self.assertEqual(len(steps), len(expected))
        inner = [(r.kind, r.get("hr")) for r in run.records if r.depth == 1 and "ms" in r]
        self.assertEqual(inner, [("create", S_OK), ("init", S_OK), ("getinfo", S_OK), ("register", S_OK),
                                 ("done", S_OK), ("release", None)])


class Registration(AddInTest):
    """regsvr32 of this bitness writes and removes the five keys in this bitness' registry
    view (pxhost of the same bitness reads them)."""

    def setUp(self):
        self.folders = []

    def tearDown(self):
        for folder in self.folders:
            shutil.rmtree(folder, ignore_errors=True)

    def install(self, folder_name):
        """A copy of the DLL in drive_c\\<folder_name>; its Windows path."""
        folder = os.path.join(os.environ["WINEPREFIX"], "drive_c", folder_name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        self.folders.append(folder)
        shutil.copy2(pxhostlib.DLL, os.path.join(folder, "Ponderix.dll"))
        return "C:\\" + folder_name + "\\Ponderix.dll"

    def regsvr32(self, *args):
        rc, _, _ = pxhostlib.run_wine(["wine", "regsvr32", "/s", *args], 120)
        return rc

    def keys(self):
        run = pxhostlib.run(*["regkey " + word(k) for k in self.key_names()], auto=False)
        return {r["key"]: r for r in run.of("regkey")}

    def key_names(self):
        c = "CLSID\\" + CLSID
        return [c, c + "\\InprocServer32", "AddIn.Ponderix", "AddIn.Ponderix\\Clsid", c + "\\ProgID"]

    def assertRegistered(self):
        c = "CLSID\\" + CLSID
        keys = self.keys()
        self.assertEqual({k: (r["exists"], r["default"], r["values"]) for k, r in keys.items()
                          if k != c + "\\InprocServer32"},
                         {c: ("1", "V7 AddIn 2.0", "@"), "AddIn.Ponderix": ("1", "V7 AddIn 2.0", "@"),
                          "AddIn.Ponderix\\Clsid": ("1", CLSID, "@"), c + "\\ProgID": ("1", "AddIn.Ponderix", "@")})
        server = keys[c + "\\InprocServer32"]
        # Only the default value: no ThreadingModel, so COM calls the object on the host's
        # main thread.
        self.assertEqual((server["exists"], server["values"]), ("1", "@"))
        return server["default"]

    def assertUnregistered(self):
        self.assertEqual({k: r["exists"] for k, r in self.keys().items()}, {k: "0" for k in self.key_names()})

    def test_register_use_by_progid_and_unregister(self):
        path = self.install(f"px addin test {BITS}")
        self.assertEqual(self.regsvr32(path), 0)
        registered = self.assertRegistered()
        # A path with a blank is registered in its 8.3 form: no blank, the same file.
        self.assertNotIn(" ", registered)
        longpath = pxhostlib.run("longpath " + word(registered), auto=False).of("longpath")[0]
        self.assertEqual(longpath["long"].lower(), path.lower())
        # 1C creates the object by its ProgID.
        run = pxhostlib.run("findmethod " + word("ПолучитьВес"), "call 1 s:Caption s:localhost s:abc i:0",
                            progid=True)
        self.assertEqual([(r["hr"], r["via"]) for r in run.of("create")], [(S_OK, "progid")])
        self.assertEqual([st.answer["number"] for st in run.steps()[:1]], ["1"])
        self.assertEqual(len(run.of("error")), 1)

        self.assertEqual(self.regsvr32("/u", path), 0)
        self.assertUnregistered()

    def test_path_without_blank_and_a_failing_unregistration(self):
        path = self.install(f"pxaddin{BITS}")
        self.assertEqual(self.regsvr32(path), 0)
        self.assertEqual(self.assertRegistered(), path)
        # A key that cannot be deleted (it has a subkey of someone else's) is a failure.
        extra = "CLSID\\" + CLSID + "\\InprocServer32\\Extra"
        self.assertEqual(pxhostlib.run("regadd " + word(extra), auto=False).of("regadd")[0]["rc"], "0")
        self.assertNotEqual(self.regsvr32("/u", path), 0)
        self.assertEqual(pxhostlib.run("regdel " + word(extra), auto=False).of("regdel")[0]["rc"], "0")
        self.assertEqual(self.regsvr32("/u", path), 0)
        self.assertUnregistered()


# ---- The wait window ended from outside, and the weight window's stored place.


class WaitWindowWithoutVerdict(AddInTest):
    """A wait window whose modal show ends before its verdict (a WM_CLOSE from anyone, a quit
    message of an ending host) answers -1, as a window closed without accepting, and shows
    no message box: 0 would read as an accepted empty scale."""

    def test_close_and_quit_before_the_verdict(self):
        wait_call = f"call 1 s: s:{NO_SERVER} i:{NO_SERVER_PORT} i:0"
        # Nobody listens, so the verdict would come only at the fifteenth tick (~5.25 s).
        run = pxhostlib.run("at 800 close", wait_call, "at 800 quit", wait_call, msgbox_auto=100, timeout=120)
        steps = run.steps()
        self.assertEqual([(st.answer["hr"], st.answer["result"]) for st in steps], [(S_OK, "r:-1")] * 2, run)
        self.assertEqual([(r["class"], r["found"]) for r in run.of("close")], [("TfrmNoWin", "1")])
        self.assertEqual(len(run.of("quit")), 1)
        self.assertEqual(run.of("msgbox"), [])
        # Both ended before the fifteenth tick, where a verdict would have come.
        self.assertLess(max(int(st.answer["ms"]) for st in steps), VERDICT_MS, run)


class WeightWindowPlace(AddInTest):
    """Ponderix.ini keeps where the user left the weight window. A stored place is used only
    when the window's caption bar lies on the work area; anything else opens it centred."""

    def setUp(self):
        self.users = os.path.join(os.environ["WINEPREFIX"], "drive_c", "users")
        self.remove_files()

    def tearDown(self):
        self.remove_files()

    def remove_files(self):
        for user in os.listdir(self.users):
            path = os.path.join(self.users, user, "AppData", "Local", "Ponderix.ini")
            if os.path.exists(path):
                os.remove(path)

    def show(self):
        """Opens the weight window and cancels it; (its rect, the work area) as lists."""
        run = pxhostlib.run("at 300 windows", "at 500 press " + word(CANCEL_BUTTON),
                            f"call 1 s:Caption s:{NO_SERVER} i:{NO_SERVER_PORT} i:0", timeout=60)
        windows = [r for r in run.of("window") if r["class"] == "TfrmWeight"]
        self.assertEqual(len(windows), 1, run)
        self.assertEqual(run.steps()[0].answer["result"], "r:-1", run)
        return [int(v) for v in windows[0]["rect"].split(",")], [int(v) for v in run.host()["workarea"].split(",")]

    def test_stored_place_or_centre(self):
        # A first start has no file: centred, and the file is written on closing.
        centre, area = self.show()
        files = [os.path.join(self.users, u, "AppData", "Local", "Ponderix.ini") for u in os.listdir(self.users)]
        files = [f for f in files if os.path.exists(f)]
        self.assertEqual(len(files), 1)
        width = centre[2] - centre[0]
        left, top, right, bottom = area
        cases = [
            # Left, Top as stored; whether the window opens there (else centred)
            ("fully visible", left + 40, top + 50, True),
            ("right edge, a bar-high piece of the caption", right - 60, top + 50, True),
            ("one pixel on the right edge", right - 1, top + 50, False),
            ("one pixel on the left edge", left - width + 1, top + 50, False),
            ("caption above the top, body on the screen", left + 40, top - 10, False),
            ("one row at the bottom", left + 40, bottom - 1, False),
            ("far edge beyond 32 bits", 2147483647 - width // 2, top + 50, False),
            ("centre asked for", -1, -1, False),
        ]
        for name, x, y, placed in cases:
            with self.subTest(name):
                with open(files[0], "w") as f:
                    f.write(f"[Position]\r\nLeft={x}\r\nTop={y}\r\n")
                rect, _ = self.show()
                self.assertEqual(rect[:2], [x, y] if placed else centre[:2])


# ---- A session that runs out of timers in the middle of a weight call.


class PacedServer(LoopbackServer):
    """A loopback server that sends `packet` to every connection four times a second (the real
    server sends once a second; more reads make each read path's fault show sooner)."""

    def __init__(self, packet):
        self.packet = packet.encode("ascii")
        super().__init__()

    def feed(self, conn):
        with conn:
            while not self.stopping.wait(0.25):
                try:
                    conn.sendall(self.packet)
                except OSError:
                    return


class FailingTimers(AddInTest):
    """From one second into a weight call the add-in's SetTimer fails, as in a 1C process that
    has used up its USER objects: the call still ends as the user or the wait window decides,
    with at most one message box, and a connection that can no longer be watched is shown as
    lost, not as live."""

    FAIL_AT = "at 1000 settimer fail"
    TICKS_MS = 15 * 350                 # the wait window's fifteen ticks

    def run_failing(self, text, *commands):
        server = PacedServer(packet_of(text))
        try:
            run = pxhostlib.run(*(c.format(port=server.port) for c in commands), msgbox_auto=100, timeout=90)
            return run, server.port
        except subprocess.TimeoutExpired:
            self.fail("the host never returned from the weight call")
        finally:
            server.stop()

    def test_weight_window_cancel_and_escape_give_minus_1(self):
        call = "call 1 s:Caption s:127.0.0.1 i:{port} i:0"
        run, _ = self.run_failing(
            "CX12,34",
            "at 800 windows", self.FAIL_AT, "at 2500 windows", "at 3500 press " + word(CANCEL_BUTTON), call,
            "settimer pass",
            self.FAIL_AT, "at 3500 escape", call,
            "settimer pass")
        steps = run.steps()
        self.assertEqual([r["patched"] for r in run.of("settimer") if r.depth == 1], ["1", "1"], run)
        calls = [st for st in steps if st.answer.kind == "call"]
        self.assertEqual([(st.answer["hr"], st.answer["result"]) for st in calls], [(S_OK, "r:-1")] * 2, run)
        for st in calls:
            self.assertLessEqual(len(st.boxes), 1, st)
        self.assertEqual([r["found"] for r in run.of("escape")], ["1"], run)
        # Live before the failure; lost (silver dots) once the watchdog could not be re-armed.
        labels = [r for r in run.of("child") if r["class"] == "PxLabel" and r["text"] not in
                  ("Текущий вес на весах в тоннах:", "О компоненте...")]
        self.assertEqual(len(labels), 2, run)
        self.assertEqual(labels[0]["text"], "12,34", run)
        self.assertTrue(labels[1]["text"] and set(labels[1]["text"]) == {"."}, run)

    def test_wait_window_decides_at_once_with_a_refusal(self):
        # A moving weight keeps the wait window ticking until its timer fails; a close long
        # after the fifteenth tick ends a window that never decides.
        run, port = self.run_failing("CM12,34", self.FAIL_AT, "at 9000 close",
                                     "call 1 s: s:127.0.0.1 i:{port} i:0", "settimer pass")
        call = run.of("call")[0]
        self.assertIn((call["hr"], call["result"]), [(S_OK, "r:-3"), (S_OK, "r:-5")], run)
        self.assertLess(int(call["ms"]), self.TICKS_MS, run)
        boxes = run.of("msgbox")
        self.assertEqual(len(boxes), 1, run)
        lost = f"Отсутствует связь с сервером PonderixSrv.\r\nХост: 127.0.0.1 Порт: {port}"
        self.assertBox(boxes[0], lost if call["result"] == "r:-3" else "Дождитесь фиксации веса.")


def main():
    for name in ("PX_ADDIN_HOST", "PX_ADDIN_DLL", "WINEPREFIX", "DISPLAY"):
        if not os.environ.get(name):
            print(f"{name} is not set (run through ctest with scripts/check's Wine prefix and Xvfb)")
            sys.exit(77)
    pxhostlib.prepare_prefix()
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
