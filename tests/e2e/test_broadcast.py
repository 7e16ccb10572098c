#!/usr/bin/env python3
"""The TCP weight broadcast of PonderixSrv.exe as clients see it: one enciphered packet a
second that deciphers to the weight text, the client-count label, clients that send garbage,
vanish or never read, and a restart after a saved configuration."""
import socket
import time

import pxlib
from pxlib import ServerTest, conf_text, model_keys

PORT = 19210


def died(srv):
    """Why a server that should run has ended: its exit code and the end of Wine's output
    (run with WINEDEBUG=+seh to see the exception that ended it)."""
    try:
        with open(srv.log_path, "rb") as f:
            tail = f.read()[-4000:].decode("utf-8", "replace")
    except OSError:
        tail = "(no output)"
    code = srv.proc.returncode
    return f"server died, exit code {code} (0x{code & 0xFFFFFFFF:08X})\n{tail}"


class Broadcast(ServerTest):
    def start_server(self, name, port, com):
        self.silent(com)
        srv = self.server(name, conf_text(port, [(com, 6, model_keys("ricelake"))]))
        self.assertTrue(pxlib.wait_until(lambda: srv.port_label() == str(port), 20), "server did not listen")
        return srv

    def test_one_packet_a_second(self):
        self.start_server("packets", PORT, 4)
        clients = [pxlib.Client(PORT, seconds=6.5) for _ in range(3)]
        for c in clients:
            packets, events = c.result()
            self.assertTrue(any(e.startswith("connected") for e in events), events)
            texts = {t for _, t in packets}
            # Nothing is connected yet: no port has delivered a frame.
            self.assertEqual(texts, {"XX0,00"}, packets)
            self.assertTrue(5 <= len(packets) <= 8, f"{len(packets)} packets in 6.5 s")
            gaps = [b - a for (a, _), (b, _) in zip(packets, packets[1:])]
            self.assertTrue(all(500 <= g <= 1600 for g in gaps), gaps)

    def test_client_count_follows_connections(self):
        srv = self.start_server("count", PORT + 1, 5)
        self.assertTrue(pxlib.wait_until(lambda: srv.clients_label() == "0", 10), srv.clients_label())
        clients = [pxlib.Client(PORT + 1, seconds=60, mode=m) for m in ("read", "read", "noread")]
        for c in clients:
            self.assertTrue(c.connected())
        self.assertTrue(pxlib.wait_until(lambda: srv.clients_label() == "3", 10), srv.clients_label())
        clients[0].kill()
        self.assertTrue(pxlib.wait_until(lambda: srv.clients_label() == "2", 10), srv.clients_label())
        for c in clients[1:]:
            c.kill()
        self.assertTrue(pxlib.wait_until(lambda: srv.clients_label() == "0", 10), srv.clients_label())

    def test_bad_clients_do_not_disturb_others(self):
        srv = self.start_server("bad", PORT + 2, 8)
        good = pxlib.Client(PORT + 2, seconds=12)
        self.assertTrue(good.connected())
        garbage = [pxlib.Client(PORT + 2, seconds=8, mode="garbage") for _ in range(2)]
        never = [pxlib.Client(PORT + 2, seconds=10, mode="noread") for _ in range(2)]
        vanish = [pxlib.Client(PORT + 2, mode="vanish") for _ in range(5)]
        # Python clients too: one that closes right after connecting, one that sends a lot.
        for _ in range(5):
            s = socket.create_connection(("127.0.0.1", PORT + 2))
            s.close()
        flood = socket.create_connection(("127.0.0.1", PORT + 2))
        flood.sendall(bytes(range(256)) * 400 + b"{" * 1000 + b"}" * 1000)
        for c in vanish:
            c.result()
        packets, _ = good.result()
        flood.close()
        for c in garbage + never:
            c.result()
        if not srv.running():
            self.fail(died(srv))
        self.assertGreaterEqual(len(packets), 10, packets)
        gaps = [b - a for (a, _), (b, _) in zip(packets, packets[1:])]
        self.assertTrue(all(gap <= 1500 for gap in gaps), gaps)
        garbage_packets, _ = garbage[0].result()
        self.assertGreaterEqual(len(garbage_packets), 5, "a client that writes still gets its packets")
        self.assertTrue(pxlib.wait_until(lambda: srv.clients_label() == "0", 15), srv.clients_label())

    def test_saved_configuration_restarts_services(self):
        srv = self.start_server("restart", PORT + 3, 7)
        main = srv.main_window()
        pxlib.click(main, text="Настройки")
        dialog = srv.find_window(title="Настройки сервера", timeout=15)
        self.assertIsNotNone(dialog, "settings dialog did not open")
        controls = pxlib.children(dialog, minimum=3)
        buttons = [c.text for c in controls if c.cls.lower() == "button"]
        self.assertIn("Отмена", buttons, "opened from the window, the dialog is not in exit mode")
        edits = [c for c in controls if c.cls.lower() == "edit"]
        self.assertTrue(edits, controls)
        port_edit = next((c for c in edits if c.text == str(PORT + 3)), edits[0])
        pxlib.probe("settext", port_edit.hwnd, str(PORT + 4))
        pxlib.click(dialog, text="Сохранить")
        self.assertTrue(pxlib.wait_gone(dialog, 15), "dialog did not close after the save")
        self.assertTrue(pxlib.wait_until(lambda: srv.port_label() == str(PORT + 4), 20), srv.port_label())
        conf = srv.read_conf()
        self.assertIn(f"TCPServerPort={PORT + 4}", conf)
        self.assertIn("ComCount=1", conf)
        self.assertIn("HardwareType=6", conf)
        packets, _ = pxlib.read_packets(PORT + 4, seconds=2.5)
        self.assertGreaterEqual(len(packets), 2)
        old, events = pxlib.read_packets(PORT + 3, seconds=1)
        self.assertEqual(old, [])
        self.assertTrue(any(e.startswith("connect-failed") for e in events), events)


if __name__ == "__main__":
    pxlib.main()
