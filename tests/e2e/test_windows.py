#!/usr/bin/env python3
"""The server's windows as a person sees them: the main window with its labels, the settings
dialog, the splash and the About box. Each is opened the way a user opens it and saved as a
screenshot of the Xvfb screen into the test output folder (test-output/e2e)."""
import pxlib
from pxlib import ServerTest, conf_text, free_tcp_port, model_keys

BITS = pxlib.BITS


class Windows(ServerTest):
    def test_splash_stays_while_a_start_failure_is_reported(self):
        # The splash closes at the end of start-up, so it stands behind the TCP message.
        srv = self.server("splash", None)
        box = srv.message_box(pxlib.TITLE, timeout=20)
        self.assertIsNotNone(box)
        splash = srv.find_window(cls="TIntroForm", timeout=5, visible=True)
        self.assertIsNotNone(splash, "no splash window during start-up")
        texts = [c.text for c in pxlib.children(splash, minimum=1)]
        self.assertIn("Инициализации данных...", texts)
        pxlib.screenshot(f"splash-and-tcp-message-{BITS}")
        box.press(1)
        dialog = srv.find_window(title="Настройки сервера", timeout=15)
        self.assertIsNotNone(dialog)
        pxlib.probe("close", dialog)
        self.assertTrue(pxlib.wait_until(lambda: not srv.find_window(cls="TIntroForm", timeout=0.5, visible=True),
                                         15), "splash did not close after start-up")
        self.assertTrue(srv.running())

    def test_main_window_settings_and_about(self):
        sim = self.sim("ricelake", 45, weight=12.345)
        tcp = free_tcp_port()
        srv = self.server("windows", conf_text(tcp, [(45, 6, model_keys("ricelake"))]))
        self.assertTrue(pxlib.wait_until(lambda: srv.port_label() == str(tcp), 20))
        main = srv.main_window()
        rect = pxlib.probe("rect", main)[0].split("\t")
        self.assertEqual(rect[4], "0", "the main window starts hidden")

        client = pxlib.Client(tcp, seconds=60)
        self.addCleanup(client.kill)
        self.assertIsNotNone(client.wait_packet(lambda t: t == "CX12,35", 10), "weight did not arrive")
        self.assertTrue(pxlib.wait_until(lambda: srv.clients_label() == "1", 10), srv.clients_label())
        self.assertEqual((srv.weight_label() or "").replace(".", ","), "12,35")

        pxlib.probe("show", main)
        self.assertTrue(pxlib.wait_until(lambda: pxlib.probe("rect", main)[0].endswith("\t1"), 5))
        pxlib.screenshot(f"main-window-{BITS}")

        pxlib.click(main, text="Настройки")
        dialog = srv.find_window(title="Настройки сервера", timeout=15)
        self.assertIsNotNone(dialog, "settings dialog did not open")
        self.assertIsNotNone(pxlib.wait_control(dialog, "Отмена"))
        pxlib.screenshot(f"settings-dialog-{BITS}")
        pxlib.click(dialog, text="Отмена")
        self.assertTrue(pxlib.wait_gone(dialog, 10))

        pxlib.click(main, text="О программе")
        about = srv.find_window(cls="TAboutForm", timeout=15)
        self.assertIsNotNone(about, "About box did not open")
        pxlib.screenshot(f"about-box-{BITS}")
        pxlib.probe("close", about)
        self.assertTrue(pxlib.wait_gone(about, 10))

        # Cancelling the settings dialog changes nothing: the stream goes on.
        since = pxlib.time.monotonic()
        self.assertIsNotNone(client.wait_packet(lambda t: t == "CX12,35", 5, since=since))
        self.assertTrue(srv.close(), "the close question did not end the program")
        self.assertEqual(srv.proc.returncode, 0)
        sim.close()

    def test_buttons_do_nothing_while_a_dialog_of_the_main_window_is_open(self):
        # The main window is disabled under its dialogs, but a click can still reach it: a
        # posted BM_CLICK of automation, a WM_COMMAND of another program. Neither may open a
        # second dialog inside the first.
        self.silent(46)
        tcp = free_tcp_port()
        srv = self.server("twodialogs", conf_text(tcp, [(46, 6, model_keys("ricelake"))]))
        self.assertTrue(pxlib.wait_until(lambda: srv.port_label() == str(tcp), 20))
        main = srv.main_window()
        buttons = {c.text: c.hwnd for c in pxlib.children(main, minimum=1) if c.text in ("Настройки", "О программе")}

        def clicks():
            for text, hwnd in buttons.items():
                pxlib.click(main, text=text)
                pxlib.probe("message", main, pxlib.WM_COMMAND, 0, hwnd)

        def count(**kw):
            return sum(1 for w in pxlib.top_windows(exe=srv.tag) if w["visible"] and all(w[k] == v for k, v in kw.items()))

        for opener, cls, title in [("Настройки", None, "Настройки сервера"), ("О программе", "TAboutForm", None)]:
            with self.subTest(opener):
                pxlib.click(main, text=opener)
                dialog = srv.find_window(cls=cls, title=title, timeout=15, visible=True)
                self.assertIsNotNone(dialog, f"{opener}: no dialog")
                clicks()
                pxlib.time.sleep(2)
                self.assertEqual(count(title="Настройки сервера"), int(opener == "Настройки"))
                self.assertEqual(count(**{"class": "TAboutForm"}), int(opener == "О программе"))
                pxlib.probe("close", dialog)
                self.assertTrue(pxlib.wait_gone(dialog, 10))
                self.assertIsNone(srv.find_window(title="Настройки сервера", timeout=1, visible=True))
                self.assertIsNone(srv.find_window(cls="TAboutForm", timeout=0.5, visible=True))
        self.assertTrue(srv.close(), "the close question did not end the program")
        self.assertEqual(srv.proc.returncode, 0)


if __name__ == "__main__":
    pxlib.main()
