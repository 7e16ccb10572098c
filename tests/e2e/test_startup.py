#!/usr/bin/env python3
"""Start-up of PonderixSrv.exe: the single-instance rule, the start failures that lead into
the settings dialog in its exit mode (no configuration, TCP port in use, no port configured,
a COM port that does not open), the user's ways out of that dialog, and a start that fails."""
import os

import pxlib
from pxlib import ServerTest, conf_text, free_tcp_port, free_tcp_ports, model_keys

SETTINGS_CAPTION = "Настройки сервера"
EXIT_QUESTION_CAPTION = "Завершение работы TCP сервера ( Ошибка открытия TCP или СОМ )"


class Startup(ServerTest):
    def settings_dialog(self, srv, timeout=15.0):
        return srv.find_window(title=SETTINGS_CAPTION, timeout=timeout)

    def button_texts(self, hwnd):
        return [c.text for c in pxlib.children(hwnd, minimum=2) if c.cls.lower() == "button"]

    def test_second_start_warns_and_exits_0(self):
        self.silent(1)
        port, other = free_tcp_ports(2)
        first = self.server("first", conf_text(port, [(1, 6, model_keys("ricelake"))]))
        self.assertTrue(pxlib.wait_until(lambda: first.port_label() == str(port), 20), "first server did not listen")

        second = self.server("second", conf_text(other, [(1, 6, model_keys("ricelake"))]), start=False)
        second.start(wait=False)
        box = second.message_box(pxlib.WARNING_CAPTION, timeout=20)
        self.assertIsNotNone(box, "no warning from the second start")
        self.assertEqual(box.text, pxlib.ALREADY_RUNNING)
        self.assertEqual(list(box.buttons.values()), ["OK"])
        box.press(1)
        self.assertEqual(second.wait_exit(20), 0)
        self.assertTrue(first.running(), "the first instance must not be disturbed")
        self.assertEqual(first.port_label(), str(port))

    def test_two_starts_at_the_same_instant_leave_one_running(self):
        # Both programs are started together, a millisecond or two apart, in several rounds:
        # whichever comes second must warn and end, never run beside the first.
        self.silent(56)
        self.silent(57)
        for round_ in range(5):
            pair = [self.server(f"race{round_}{k}", conf_text(port, [(56 + k, 6, model_keys("ricelake"))]),
                                start=False)
                    for k, port in enumerate(free_tcp_ports(2))]
            for srv in pair:
                srv.start(wait=False)

            def warned():
                for k, srv in enumerate(pair):
                    box = srv.message_box(pxlib.WARNING_CAPTION, timeout=0.3)
                    if box:
                        return k, box
                return None
            found = pxlib.wait_until(warned, 30, 0)
            self.assertTrue(found, f"round {round_}: both instances kept running")
            k, box = found
            loser, winner = pair[k], pair[1 - k]
            self.assertEqual(box.text, pxlib.ALREADY_RUNNING)
            box.press(1)
            self.assertEqual(loser.wait_exit(20), 0, f"round {round_}")
            self.assertTrue(winner.wait_application(20), f"round {round_}: the first instance is gone")
            self.assertTrue(winner.running())
            self.assertIsNone(winner.message_box(pxlib.WARNING_CAPTION, timeout=1), f"round {round_}")
            for srv in pair:
                srv.kill()

    def test_start_that_fails_ends_with_an_error_code(self):
        # Without a display Wine can make no window, so the start-up cannot complete: the
        # program must not end as if all had gone well.
        display = next(n for n in range(500, 600)
                       if not os.path.exists(f"/tmp/.X{n}-lock") and not os.path.exists(f"/tmp/.X11-unix/X{n}"))
        srv = self.server("nodisplay", conf_text(free_tcp_port(), []), start=False)
        srv.start(wait=False, env={"DISPLAY": f":{display}"})
        code = srv.wait_exit(60)
        self.assertIsNotNone(code, "the program went on without a display")
        self.assertNotEqual(code, 0)

    def test_a_start_given_up_leaves_no_process(self):
        # The harness gives a start up when the application window does not come in time
        # (here: at once, as if the machine were slow). The instance it started must be gone
        # then, not left to the test's end, where the next case would meet it.
        srv = self.server("givenup", conf_text(free_tcp_port(), []), start=False)
        srv.wait_application = lambda timeout: None
        with self.assertRaises(AssertionError) as raised:
            srv.start(timeout=0)
        self.assertIn("did not appear", str(raised.exception))
        self.assertFalse(srv.running(), "the given-up start still runs")
        self.assertEqual(pxlib.server_processes(srv.dir), [], "a PonderixSrv.exe of the given-up start is left")
        self.assertEqual(pxlib.top_windows(exe=srv.tag), [])

    def test_first_start_without_conf(self):
        srv = self.server("noconf")
        box = srv.message_box(pxlib.TITLE, timeout=20)
        self.assertIsNotNone(box, "no TCP message")
        self.assertEqual(box.text, pxlib.tcp_message(0))
        box.press(1)
        dialog = self.settings_dialog(srv)
        self.assertIsNotNone(dialog, "settings dialog did not open")
        self.assertIsNotNone(pxlib.wait_control(dialog, pxlib.EXIT_CAPTION), self.button_texts(dialog))
        self.assertIn("Сохранить", self.button_texts(dialog))
        pxlib.screenshot(f"settings-dialog-exit-mode-{pxlib.BITS}")

        # The title-bar close cancels: the program keeps running without a listening socket.
        pxlib.probe("close", dialog)
        self.assertTrue(pxlib.wait_gone(dialog, 10))
        self.assertTrue(srv.running())
        self.assertEqual(srv.port_label(), "Не определен")
        self.assertEqual(pxlib.wait_until(lambda: srv.clients_label() == "0", 10), True)
        self.assertIsNone(srv.read_conf(), "nothing may write PonderixSrv.conf but a save")

    def test_port_in_use_then_exit(self):
        busy = self.busy_port()
        self.silent(2)
        srv = self.server("inuse", conf_text(busy, [(2, 6, model_keys("ricelake"))]))
        box = srv.message_box(pxlib.TITLE, timeout=20)
        self.assertIsNotNone(box)
        self.assertEqual(box.text, pxlib.tcp_message(busy))
        box.press(1)
        dialog = self.settings_dialog(srv)
        self.assertIsNotNone(dialog)

        # "Выход" asks first; Yes ends the program with exit code 0.
        self.assertIsNotNone(pxlib.wait_control(dialog, pxlib.EXIT_CAPTION))
        pxlib.click(dialog, text=pxlib.EXIT_CAPTION)
        question = srv.message_box(EXIT_QUESTION_CAPTION, timeout=10)
        self.assertIsNotNone(question, "no exit question")
        self.assertTrue(question.text.startswith("Программа не смогла инициализировать"))
        question.press(6)
        self.assertEqual(srv.wait_exit(30), 0)

    def test_no_port_configured(self):
        port = free_tcp_port()
        srv = self.server("noports", conf_text(port, []))
        box = srv.message_box(pxlib.TITLE, timeout=20)
        self.assertIsNotNone(box)
        self.assertEqual(box.text, pxlib.NO_PORTS)
        box.press(1)
        dialog = self.settings_dialog(srv)
        self.assertIsNotNone(dialog)
        self.assertIsNotNone(pxlib.wait_control(dialog, pxlib.EXIT_CAPTION), self.button_texts(dialog))
        # The listening socket opened before the loader ran.
        self.assertEqual(srv.port_label(), str(port))

    def test_com_port_that_does_not_open(self):
        # COM9 maps to a path where no pseudo-terminal exists.
        missing = pxlib.com_link(9)
        if pxlib.os.path.lexists(missing):
            pxlib.os.unlink(missing)
        srv = self.server("nocom", conf_text(free_tcp_port(), [(9, 6, model_keys("ricelake"))]))
        box = srv.message_box(pxlib.PORT_ERROR_CAPTION, timeout=20)
        self.assertIsNotNone(box, "no COM port message")
        self.assertEqual(box.text, pxlib.com_message(9))
        box.press(1)
        dialog = self.settings_dialog(srv)
        self.assertIsNotNone(dialog)
        self.assertIsNotNone(pxlib.wait_control(dialog, pxlib.EXIT_CAPTION), self.button_texts(dialog))
        self.assertTrue(srv.running())

    def close_during_start_up(self, srv, caption, text, in_dialog):
        """Closes the main window from outside while start-up shows a box (or, in_dialog, its
        settings dialog after the box), then answers what comes; the program must end with 0."""
        box = srv.message_box(caption, timeout=20)
        self.assertIsNotNone(box, "start-up showed no box")
        self.assertEqual(box.text, text)
        if in_dialog:
            box.press(1)
            up = self.settings_dialog(srv)
            self.assertIsNotNone(up, "no settings dialog")
            self.assertIsNotNone(pxlib.wait_control(up, pxlib.EXIT_CAPTION))
        else:
            up = box.hwnd
        pxlib.probe("close", srv.main_window())
        # Nothing answers the close while start-up waits for the user.
        self.assertIsNone(srv.message_box(pxlib.CLOSE_CAPTION, timeout=2), "the close ran inside start-up")
        self.assertTrue(srv.running())
        if in_dialog:
            pxlib.probe("close", up)
        else:
            box.press(1)
        self.assertTrue(pxlib.wait_gone(up, 10))
        code, seen = srv.answer_until_exit(60)
        self.assertEqual(code, 0, seen)
        self.assertEqual(seen.count(pxlib.CLOSE_CAPTION), 1, seen)
        self.assertEqual(seen[-1], pxlib.CLOSE_CAPTION, seen)

    def test_close_from_outside_during_start_up_waits_for_it(self):
        # taskkill without /F, an installer or a log-off closes the main window while one of
        # start-up's boxes or its dialog waits for the user. The close runs once start-up is
        # done, with its question, and the program ends with exit code 0.
        busy = self.busy_port()
        self.silent(4)
        missing = pxlib.com_link(9)
        if pxlib.os.path.lexists(missing):
            pxlib.os.unlink(missing)
        ricelake = model_keys("ricelake")
        cases = [
            # name, configuration, what is up when the close comes: (caption, text) of a box,
            # or the settings dialog in its exit mode after the box (caption, text)
            ("tcp-box", conf_text(busy, [(4, 6, ricelake)]), (pxlib.TITLE, pxlib.tcp_message(busy)), False),
            ("com-box", conf_text(free_tcp_port(), [(9, 6, ricelake)]),
             (pxlib.PORT_ERROR_CAPTION, pxlib.com_message(9)), False),
            ("exit-dialog", conf_text(free_tcp_port(), []), (pxlib.TITLE, pxlib.NO_PORTS), True),
        ]
        for name, conf, (caption, text), in_dialog in cases:
            with self.case(name):   # a case that failed leaves no instance behind for the next
                srv = self.server(name, conf)
                self.close_during_start_up(srv, caption, text, in_dialog)

    def test_close_asks_and_no_keeps_running(self):
        self.silent(3)
        port = free_tcp_port()
        srv = self.server("close", conf_text(port, [(3, 6, model_keys("ricelake"))]))
        self.assertTrue(pxlib.wait_until(lambda: srv.port_label() == str(port), 20))
        main = srv.main_window()
        pxlib.probe("close", main)
        box = srv.message_box(pxlib.CLOSE_CAPTION, timeout=10)
        self.assertIsNotNone(box)
        self.assertTrue(box.text.startswith("Вы пытаетесь закрыть программу"))
        self.assertTrue(box.text.endswith("Вы действительно хотите завершиь работу программы?"))
        box.press(7)   # No
        self.assertTrue(pxlib.wait_gone(box.hwnd, 10))
        self.assertIsNone(pxlib.read_stream(port, 2).stream_problem(2), "services must keep running after No")
        self.assertTrue(srv.close(), "Yes must end the program")
        self.assertEqual(srv.proc.returncode, 0)


if __name__ == "__main__":
    pxlib.main()
