#!/usr/bin/env python3
"""A restart of the services after a save in the settings dialog, as the user sees it: what the
previous run published must not outlive it (the weight stream and the weight label start over
from a cleared total), and a restart whose listening socket fails does not show the old port.
A stop that takes its time lets nothing run inside it, and what a stop reports at the end of the
program reaches the debugger output (the test build's hooks PX_TEST_STOP_WAIT_MS and
PX_TEST_STOP_FAILURE make a stop slow or failing; the slow one marks its begin and end there)."""
import time

import pxlib
from pxlib import ServerTest, conf_text, free_tcp_port, model_keys
SETTINGS_CAPTION = "Настройки сервера"
NOT_SET = "Не определен"
STOP_WAIT_BEGINS = "test: the stop's wait begins"
STOP_WAIT_ENDS = "test: the stop's wait ends"


class Restart(ServerTest):
    def save_settings(self, srv):
        """Settings, then "Сохранить": the dialog saves what it loaded from the file."""
        pxlib.click(srv.main_window(), text="Настройки")
        dialog = srv.find_window(title=SETTINGS_CAPTION, timeout=15)
        self.assertIsNotNone(dialog, "settings dialog did not open")
        self.assertIsNotNone(pxlib.wait_control(dialog, "Сохранить"))
        pxlib.click(dialog, text="Сохранить")
        return dialog

    def test_moving_the_scale_to_another_port_clears_the_totals(self):
        # The scale's cable stays on COM50; the configuration moves it to COM51, where a port
        # opens but nothing ever arrives. The new run has no reading: the stream must say so.
        self.sim("ricelake", 50, weight=12.34)
        self.silent(51)
        tcp = free_tcp_port()
        srv = self.server("moved", conf_text(tcp, [(50, 6, model_keys("ricelake"))]))
        self.assertTrue(pxlib.wait_until(lambda: srv.port_label() == str(tcp), 20), "server did not listen")
        before = pxlib.Client(tcp, seconds=30)
        self.addCleanup(before.kill)
        self.assertIsNotNone(before.wait_packet(lambda t: t == "CX12,34", 10), "the scale's weight did not arrive")
        self.assertTrue(pxlib.wait_until(lambda: (srv.weight_label() or "").replace(".", ",") == "12,34", 10),
                        srv.weight_label())

        # The dialog loads the file when it opens, so the user's edit is made in the file.
        srv.write_conf(conf_text(tcp, [(51, 6, model_keys("ricelake"))]))
        dialog = self.save_settings(srv)
        self.assertTrue(pxlib.wait_gone(dialog, 15), "dialog did not close after the save")
        self.assertIn("ComPort=51", srv.read_conf())
        self.assertTrue(pxlib.wait_until(lambda: srv.port_label() == str(tcp), 20), srv.port_label())

        after = pxlib.read_stream(tcp, 3)
        self.assertIsNone(after.stream_problem(3))
        packets, _ = after.result()
        self.assertEqual({t for _, t in packets}, {"XX0,00"}, packets)
        self.assertEqual((srv.weight_label() or "").replace(".", ","), "0,00")

    def test_failed_listening_after_a_restart_shows_no_port(self):
        self.silent(52)
        first = free_tcp_port()
        srv = self.server("noport", conf_text(first, [(52, 6, model_keys("ricelake"))]))
        self.assertTrue(pxlib.wait_until(lambda: srv.port_label() == str(first), 20), "server did not listen")

        busy = self.busy_port()
        srv.write_conf(conf_text(busy, [(52, 6, model_keys("ricelake"))]))
        self.save_settings(srv)
        box = srv.message_box(pxlib.TITLE, timeout=20)
        self.assertIsNotNone(box, "no TCP message")
        self.assertEqual(box.text, pxlib.tcp_message(busy))
        box.press(1)

        # The settings dialog opens again, in its exit mode; nothing listens now.
        dialog = srv.find_window(title=SETTINGS_CAPTION, timeout=15)
        self.assertIsNotNone(dialog)
        self.assertIsNotNone(pxlib.wait_control(dialog, pxlib.EXIT_CAPTION))
        self.assertEqual(srv.port_label(), NOT_SET)
        pxlib.probe("close", dialog)
        self.assertTrue(pxlib.wait_gone(dialog, 10))
        self.assertTrue(srv.running())
        self.assertEqual(srv.port_label(), NOT_SET)
        _, events = pxlib.read_packets(first, seconds=1)
        self.assertTrue(any(e.startswith("connect-failed") for e in events), events)

    def test_clicks_during_a_slow_stop_wait_for_it(self):
        # The stop of a restart waits for its drivers and serves sent messages meanwhile: a
        # double click on the tray icon (sent, as the notification area sends it) and a click
        # on "Настройки" sent to the main window must not run inside it. The first runs once
        # the restart is done; the second asks for a start while one runs and is refused.
        # The stop is made long, and the checks count only if its end was not yet marked.
        self.silent(53)
        tcp = free_tcp_port()
        srv = self.server("slowstop", conf_text(tcp, [(53, 6, model_keys("ricelake"))]), start=False)
        srv.start(env={"PX_TEST_STOP_WAIT_MS": "15000", "WINEDEBUG": "warn+seh"})
        self.assertTrue(pxlib.wait_until(lambda: srv.port_label() == str(tcp), 20), "server did not listen")
        main = srv.main_window()
        tray = srv.find_window(cls=pxlib.TRAY_CLASS)
        self.assertIsNotNone(tray)
        settings = next(c for c in pxlib.children(main, minimum=1) if c.text == "Настройки")

        dialog = self.save_settings(srv)
        self.assertTrue(pxlib.wait_until(lambda: STOP_WAIT_BEGINS in srv.output(), 20), "the stop did not begin")
        pxlib.probe("message", tray, pxlib.TRAY_CALLBACK, 1, pxlib.WM_LBUTTONDBLCLK, "--sent")
        pxlib.probe("message", main, pxlib.WM_COMMAND, 0, settings.hwnd, "--sent")
        time.sleep(1.5)
        shown = pxlib.probe("rect", main)[0].split("\t")[4]
        others = [w for w in pxlib.top_windows(exe=srv.tag)
                  if w["title"] == SETTINGS_CAPTION and w["visible"] and w["hwnd"] != dialog]
        self.assertFalse(STOP_WAIT_ENDS in srv.output(), "the stop ended before the checks: they prove nothing")
        self.assertEqual(shown, "0", "the tray command ran inside the stop")
        self.assertEqual(others, [], "a start ran inside the stop")

        # After the restart: the double click has shown the window; no dialog came.
        self.assertTrue(pxlib.wait_until(lambda: STOP_WAIT_ENDS in srv.output(), 30), "the stop did not end")
        self.assertTrue(pxlib.wait_until(lambda: pxlib.probe("rect", main)[0].endswith("\t1"), 15),
                        "the tray command was lost")
        self.assertTrue(pxlib.wait_until(lambda: srv.port_label() == str(tcp), 15), srv.port_label())
        self.assertTrue(pxlib.wait_gone(dialog, 5))
        self.assertIsNone(srv.find_window(title=SETTINGS_CAPTION, timeout=1))
        self.assertIn("StartServer refused", srv.output())
        self.assertTrue(srv.close(timeout=60))
        self.assertEqual(srv.proc.returncode, 0)

    def test_errors_of_the_last_stop_reach_the_debugger_output(self):
        # A service that fails while the program ends: its error would be posted to a window
        # that is about to go. Both ways out: the close question, and "Выход" in the settings
        # dialog after a failed start.
        self.silent(54)
        missing = pxlib.com_link(9)
        if pxlib.os.path.lexists(missing):
            pxlib.os.unlink(missing)
        env = {"PX_TEST_STOP_FAILURE": "1", "WINEDEBUG": "warn+seh"}
        tcp = free_tcp_port()
        for name, ports in [("close", [(54, 6, model_keys("ricelake"))]), ("exit", [(9, 6, model_keys("ricelake"))])]:
            with self.case(name):
                srv = self.server(name, conf_text(tcp, ports), start=False)
                srv.start(env=env)
                if name == "close":
                    self.assertTrue(pxlib.wait_until(lambda: srv.port_label() == str(tcp), 20))
                    self.assertTrue(srv.close(timeout=60))
                else:
                    box = srv.message_box(pxlib.PORT_ERROR_CAPTION, timeout=20)
                    self.assertIsNotNone(box)
                    box.press(1)
                    dialog = srv.find_window(title=SETTINGS_CAPTION, timeout=15)
                    self.assertIsNotNone(pxlib.wait_control(dialog, pxlib.EXIT_CAPTION))
                    pxlib.click(dialog, text=pxlib.EXIT_CAPTION)
                    question = srv.message_box("Завершение работы TCP сервера ( Ошибка открытия TCP или СОМ )", 10)
                    self.assertIsNotNone(question)
                    question.press(6)
                    self.assertIsNotNone(srv.wait_exit(60))
                self.assertEqual(srv.proc.returncode, 0)
                self.assertIn("test: a failure during the stop", srv.output())


if __name__ == "__main__":
    pxlib.main()
