#!/usr/bin/env python3
"""The add-in end to end: the real Ponderix.dll, loaded by pxhost.exe the way 1C loads an
external component, calls its weight method against the real PonderixSrv.exe fed by a
simulated RiceLake 520. The wait window's verdicts; the weight window driven as a user drives
it (buttons, Enter, Esc, the close box, the refusal boxes), its position file; the About box
from its link; screenshots of the three windows in the test output folder."""
import contextlib
import glob
import os
import time

import pxlib
from pxlib import ServerTest, conf_text, model_keys

COM = 50
LOCAL = "127.0.0.1"
BITS = pxlib.BITS
CAPTION = "Взвешивание: приёмка"
VK_RETURN, VK_ESCAPE = 0x0D, 0x1B

WS_SYSMENU, WS_EX_TOPMOST, WS_EX_TOOLWINDOW, CS_NOCLOSE = 0x80000, 0x8, 0x80, 0x200


def stream_text(weight=0.0, motion=False, silent=False):
    """The server's weight text for a state of the simulated indicator."""
    if silent:
        return "XX0,00"
    return ("CM" if motion else "CX") + f"{weight:.2f}".replace(".", ",")


def style(hwnd):
    """(style, exstyle, class style, client width, client height) of a window."""
    f = pxlib.probe("style", hwnd)[0].split("\t")
    return int(f[0], 16), int(f[1], 16), int(f[2], 16), int(f[3]), int(f[4])


def rect(hwnd):
    f = pxlib.probe("rect", hwnd)[0].split("\t")
    return tuple(int(x) for x in f[:4])


def texts(hwnd):
    return [c.text for c in pxlib.children(hwnd, minimum=1)]


def position_files():
    """Ponderix.ini in the local application-data folder of the prefix's user(s)."""
    return glob.glob(os.path.join(os.environ["WINEPREFIX"], "drive_c", "users", "*", "AppData", "Local",
                                  "Ponderix.ini"))


def local_appdata():
    folders = [f for f in glob.glob(os.path.join(os.environ["WINEPREFIX"], "drive_c", "users", "*",
                                                 "AppData", "Local")) if "/Public/" not in f]
    return folders[0]


def read_position():
    files = position_files()
    if not files:
        return None
    values = {}
    with open(files[0], "rb") as f:
        for line in f.read().decode("cp1251").splitlines():
            key, _, value = line.partition("=")
            values[key.strip()] = value.strip()
    return int(values["Left"]), int(values["Top"])


def write_position(left, top):
    with open(os.path.join(local_appdata(), "Ponderix.ini"), "wb") as f:
        f.write(f"[Position]\r\nLeft={left}\r\nTop={top}\r\n".encode("cp1251"))


class AddInTest(ServerTest):
    """A scale (simulated indicator + server + a stream reader) and the add-in's host runs."""

    def start_scale(self, name, weight):
        """The indicator, the server on a free TCP port (self.port) and a stream reader."""
        self.indicator = self.sim("ricelake", COM, weight=weight)
        self.port = pxlib.free_tcp_port()
        self.srv = self.server(name, conf_text(self.port, [(COM, 6, model_keys("ricelake", timeout=1))]))
        self.assertTrue(pxlib.wait_until(lambda: self.srv.port_label() == str(self.port), 20),
                        "the server is not listening")
        self.stream = pxlib.Client(self.port, seconds=600)
        self.addCleanup(self.stream.kill)
        self.assertIsNotNone(self.stream.wait_packet(lambda t: t == stream_text(weight), 20),
                             "the scale's weight did not reach the stream")

    def show(self, weight=0.0, motion=False, silent=False):
        """Sets the indicator and waits until the server sends that state."""
        since = time.monotonic()
        self.indicator.reading.weight = weight
        self.indicator.reading.motion = motion
        self.indicator.silent = silent
        expected = stream_text(weight, motion, silent)
        self.assertIsNotNone(self.stream.wait_packet(lambda t: t == expected, 10, since=since),
                             f"the stream did not show {expected}")

    def host(self, caption, port, minimum, **kw):
        host = pxlib.Host(pxlib.weight_call(caption, LOCAL, port, minimum), **kw)
        self.addCleanup(host.kill)
        return host

    def finished_call(self, host, timeout=30):
        """The call's record once the weight method has returned, with its value."""
        _, record = host.wait_record("call", timeout)
        self.assertIsNotNone(record, "the weight method did not return")
        self.assertEqual(record["hr"], "0x00000000", record)
        return record, pxlib.result_value(record)

    def decimal(self, host):
        _, record = host.wait_record("host", 20)
        return record["decimal"]

    def weight_label(self, window, text, timeout=10):
        """Waits until the weight window's label shows text."""
        return pxlib.wait_until(lambda: text in texts(window), timeout, 0.2)


class WaitWindow(AddInTest):
    def test_verdicts_against_the_scale(self):
        self.start_scale("wait", 12.34)
        cases = [
            # state of the indicator, minimum in kg, the user's decimal separator (None: the
            # prefix's own), result, refusal text
            (dict(weight=12.34), 0, None, 12.34, None),
            (dict(weight=0.0), 0, None, 0.0, None),
            (dict(weight=0.5), 500, None, 0.5, None),
            (dict(weight=0.45), 500, None, -7, "Вес должен быть больше или равен 0{dec}50 т."),
            (dict(weight=0.45), 500, ",", -7, "Вес должен быть больше или равен 0,50 т."),
            (dict(weight=3.0, motion=True), 0, None, -5, "Дождитесь фиксации веса."),
            (dict(silent=True), 0, None, -4, "Нет информации от блока весов."),
        ]
        for state, minimum, separator, expected, message in cases:
            with self.subTest(state=state, minimum=minimum, separator=separator), contextlib.ExitStack() as stack:
                self.show(**state)
                if separator:
                    # A Russian Windows: its user's regional settings, code page 1251.
                    stack.enter_context(pxlib.pxhostlib.decimal_separator(separator))
                host = self.host("", self.port, minimum, msgbox_auto=200,
                                 code_page="ru_RU.UTF-8" if separator else None)
                record, value = self.finished_call(host)
                self.assertAlmostEqual(value, expected, places=9)
                boxes = host.records("msgbox")
                ms = int(record["ms"])
                if message is None:
                    self.assertEqual(boxes, [])
                    # Accepted at the first good tick, long before the fifteenth.
                    self.assertLess(ms, 5000, "an acceptance waited for the last tick")
                    continue
                self.assertEqual(len(boxes), 1, boxes)
                box = boxes[0]
                self.assertEqual(box["caption"], pxlib.ADDIN_CAPTION)
                self.assertEqual(box["text"], message.format(dec=self.decimal(host)))
                self.assertEqual(box["icon"], "error")
                self.assertEqual(int(box["owner"], 16), 0)
                if expected != -7:
                    # Motion and silence never give a good tick: the fifteenth one decides.
                    self.assertGreaterEqual(ms, 5000, "decided before the fifteenth tick")

    def test_no_server(self):
        no_server = self.closed_port()
        host = self.host("", no_server, 0, msgbox_auto=200)
        window = host.window("TfrmNoWin", pxlib.WAIT_CAPTION)
        self.assertIsNotNone(window, "the wait window did not open")
        st, ex, cls, width, height = style(window)
        self.assertEqual((width, height), (231, 53))
        self.assertFalse(st & WS_SYSMENU, "the wait window has a system menu")
        self.assertTrue(ex & WS_EX_TOOLWINDOW and ex & WS_EX_TOPMOST, hex(ex))
        self.assertTrue(cls & CS_NOCLOSE, hex(cls))
        # Growing dots while there is no connection.
        self.assertTrue(pxlib.wait_until(lambda: any(t.startswith("..") and set(t) == {"."}
                                                     for t in texts(window)), 5))
        pxlib.screenshot(f"addin-wait-window-{BITS}")
        record, value = self.finished_call(host)
        self.assertEqual(value, -3)
        self.assertGreaterEqual(int(record["ms"]), 5000)
        box = host.records("msgbox")
        self.assertEqual([(b["caption"], b["text"]) for b in box],
                         [(pxlib.ADDIN_CAPTION,
                           f"Отсутствует связь с сервером PonderixSrv.\r\nХост: {LOCAL} Порт: {no_server}")])


class WeightWindow(AddInTest):
    def test_refusals_then_acceptance(self):
        for f in position_files():
            os.remove(f)
        self.start_scale("weight", 1.49)
        host = self.host(CAPTION, self.port, 1500, msgbox_auto=300)
        decimal = self.decimal(host)
        window = host.window("TfrmWeight", CAPTION)
        self.assertIsNotNone(window, "the weight window did not open")
        st, ex, _, width, height = style(window)
        self.assertEqual((width, height), (321, 158))
        self.assertTrue(ex & WS_EX_TOPMOST)
        # No position file: centred on the screen (Xvfb's 1280 x 1024, no task bar).
        left, top, right, bottom = rect(window)
        self.assertLessEqual(abs(left - (1280 - (right - left)) // 2), 1, (left, right))
        self.assertLessEqual(abs(top - (1024 - (bottom - top)) // 2), 1, (top, bottom))
        self.assertIn("Текущий вес на весах в тоннах:", texts(window))

        refusals = [
            (dict(weight=1.49), "1,49", f"Вес должен быть больше или равен 1{decimal}50 т."),
            (dict(weight=12.5, motion=True), "12,50", "Дождитесь фиксации веса."),
            (dict(silent=True), "0,00", "Нет информации от блока весов."),
        ]
        for state, shown, message in refusals:
            with self.subTest(state=state):
                self.show(**state)
                self.assertTrue(self.weight_label(window, shown), texts(window))
                if shown == "1,49":
                    pxlib.screenshot(f"addin-weight-window-{BITS}")
                before = len(host.records("msgbox"))
                pxlib.click(window, text="Принять")
                self.assertTrue(pxlib.wait_until(lambda: len(host.records("msgbox")) > before, 10))
                box = host.records("msgbox")[before]
                self.assertEqual((box["caption"], box["text"], box["icon"]), (CAPTION, message, "error"))
                self.assertEqual(int(box["owner"], 16), int(window, 16), "the box is not the window's")
                time.sleep(0.5)
                self.assertEqual(host.records("call"), [], "a refusal ended the call")

        # A weight equal to the minimum is accepted, here with Enter.
        self.show(weight=1.5)
        self.assertTrue(self.weight_label(window, "1,50"))
        pxlib.probe("key", window, VK_RETURN)
        _, value = self.finished_call(host)
        self.assertEqual(value, 1.5)
        self.assertTrue(pxlib.wait_gone(window, 10))
        # The position the window had is saved for the next one.
        self.assertEqual(read_position(), (left, top))

    def test_giving_up_and_the_saved_position(self):
        cases = [
            # how the user gives up, the saved position, where the window opens (None: centred)
            ("Отмена", (100, 120), (100, 120)),
            ("Esc", (110, 130), (110, 130)),
            ("close box", (-40, 300), (-40, 300)),      # partly off the screen: kept
            ("Отмена", (5000, 5000), None),             # on no screen: centred
        ]
        give_up = {
            "Отмена": lambda w: pxlib.click(w, text="Отмена"),
            "Esc": lambda w: pxlib.probe("key", w, VK_ESCAPE),
            "close box": lambda w: pxlib.probe("close", w),
        }
        no_server = self.closed_port()
        for n, (way, saved, opens_at) in enumerate(cases):
            with self.subTest(way=way, saved=saved):
                write_position(*saved)
                host = self.host(CAPTION, no_server, 0, msgbox_auto=300)
                window = host.window("TfrmWeight", CAPTION)
                self.assertIsNotNone(window)
                left, top, right, bottom = rect(window)
                if opens_at is None:
                    opens_at = ((1280 - (right - left)) // 2, (1024 - (bottom - top)) // 2)
                self.assertLessEqual(max(abs(left - opens_at[0]), abs(top - opens_at[1])), 1, (left, top))
                if n == 0:
                    # Without a server: dots, and "Принять" says so.
                    self.assertTrue(pxlib.wait_until(lambda: any(set(t) == {"."} for t in texts(window)), 5))
                    pxlib.click(window, text="Принять")
                    self.assertTrue(pxlib.wait_until(lambda: host.records("msgbox"), 10))
                    self.assertEqual(host.records("msgbox")[0]["text"], "Отсутствует связь с сервером PonderixSrv.")
                    time.sleep(0.5)
                give_up[way](window)
                _, value = self.finished_call(host)
                self.assertEqual(value, -1)
                self.assertEqual(len(host.records("msgbox")), 1 if n == 0 else 0)
                # Closing saves where the window was.
                self.assertEqual(read_position(), (left, top))


class AboutBox(AddInTest):
    def test_opened_from_the_link_once(self):
        host = self.host(CAPTION, self.closed_port(), 0)
        window = host.window("TfrmWeight", CAPTION)
        self.assertIsNotNone(window)
        pxlib.probe("lclick", window, "--text", pxlib.hexarg("О компоненте..."))
        about = host.window("TAboutForm", "1С Компонента")
        self.assertIsNotNone(about, "the About box did not open")
        self.assertTrue(style(about)[1] & WS_EX_TOPMOST)
        self.assertTrue(pxlib.wait_until(lambda: "Версия 3.0.2" in texts(about), 5), texts(about))
        self.assertIn("версия 3.0.2", texts(about))
        pxlib.screenshot(f"addin-about-box-{BITS}")

        # A second click while the box is open does nothing.
        pxlib.probe("lclick", window, "--text", pxlib.hexarg("О компоненте..."))
        time.sleep(1.0)
        boxes = [w for w in pxlib.top_windows(exe="pxhost") if w["class"] == "TAboutForm" and w["visible"]]
        self.assertEqual(len(boxes), 1, boxes)

        # Esc closes it ("Закрыть" is the cancel button); the link works again afterwards.
        pxlib.probe("key", about, VK_ESCAPE)
        self.assertTrue(pxlib.wait_gone(about, 10))
        pxlib.probe("lclick", window, "--text", pxlib.hexarg("О компоненте..."))
        again = host.window("TAboutForm", "1С Компонента")
        self.assertIsNotNone(again, "the link did not open the box a second time")
        pxlib.click(again, text="Закрыть")
        self.assertTrue(pxlib.wait_gone(again, 10))
        pxlib.click(window, text="Отмена")
        _, value = self.finished_call(host)
        self.assertEqual(value, -1)


if __name__ == "__main__":
    pxlib.main(addin=True)
