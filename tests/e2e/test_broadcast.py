#!/usr/bin/env python3
"""The TCP weight broadcast of PonderixSrv.exe as clients see it: one enciphered packet a
second that deciphers to the weight text, the client-count label, clients that send garbage,
vanish or never read, and a restart after a saved configuration."""
import socket
import time

import pxlib
from pxlib import ServerTest, conf_text, free_tcp_port, model_keys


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
    def start_server(self, name, com, port=None):
        """A server on a free TCP port (or port) that listens; the port is srv.port."""
        port = port or free_tcp_port()
        self.silent(com)
        srv = self.server(name, conf_text(port, [(com, 6, model_keys("ricelake"))]))
        self.assertTrue(pxlib.wait_until(lambda: srv.port_label() == str(port), 20), "server did not listen")
        srv.port = port
        return srv

    def test_one_packet_a_second(self):
        srv = self.start_server("packets", 4)
        clients = [pxlib.Client(srv.port, seconds=6.5) for _ in range(3)]
        for c in clients:
            packets, events = c.result()
            self.assertTrue(any(e.startswith("connected") for e in events), c.verdict())
            texts = {t for _, t in packets}
            # Nothing is connected yet: no port has delivered a frame.
            self.assertEqual(texts, {"XX0,00"}, packets)
            # The pace from what came (pxclient's clock, 6.5 s from its connection): a
            # second on average, no gap that hides a lost packet. A late tick on a busy
            # machine stretches one gap, never the mean by much.
            self.assertGreaterEqual(len(packets), 4, c.verdict())
            gaps = [b - a for (a, _), (b, _) in zip(packets, packets[1:])]
            mean = (packets[-1][0] - packets[0][0]) / (len(packets) - 1)
            self.assertTrue(800 <= mean <= 1300, f"mean gap {mean:.0f} ms: {gaps}")
            self.assertTrue(all(300 <= g <= 1900 for g in gaps), gaps)

    def test_client_count_follows_connections(self):
        srv = self.start_server("count", 5)
        self.assertTrue(pxlib.wait_until(lambda: srv.clients_label() == "0", 10), srv.clients_label())
        clients = [pxlib.Client(srv.port, seconds=60, mode=m) for m in ("read", "read", "noread")]
        for c in clients:
            self.assertTrue(c.connected(), c.verdict())
        self.assertTrue(pxlib.wait_until(lambda: srv.clients_label() == "3", 10), srv.clients_label())
        clients[0].kill()
        self.assertTrue(pxlib.wait_until(lambda: srv.clients_label() == "2", 10), srv.clients_label())
        for c in clients[1:]:
            c.kill()
        self.assertTrue(pxlib.wait_until(lambda: srv.clients_label() == "0", 10), srv.clients_label())

    def test_bad_clients_do_not_disturb_others(self):
        srv = self.start_server("bad", 8)
        port = srv.port
        good = pxlib.Client(port, seconds=12)
        self.assertTrue(good.connected(), good.verdict())
        garbage = [pxlib.Client(port, seconds=8, mode="garbage") for _ in range(2)]
        never = [pxlib.Client(port, seconds=10, mode="noread") for _ in range(2)]
        vanish = [pxlib.Client(port, mode="vanish") for _ in range(5)]
        # Python clients too: one that closes right after connecting, one that sends a lot.
        for _ in range(5):
            s = socket.create_connection(("127.0.0.1", port))
            s.close()
        flood = socket.create_connection(("127.0.0.1", port))
        flood.sendall(bytes(range(256)) * 400 + b"{" * 1000 + b"}" * 1000)
        for c in vanish:
            c.result()
        good.result()
        flood.close()
        for c in garbage + never:
            c.result()
        if not srv.running():
            self.fail(died(srv))
        # A packet a second all along, counted over the time each client was connected.
        self.assertIsNone(good.stream_problem(9, gap_ms=1900))
        self.assertIsNone(garbage[0].stream_problem(5, gap_ms=1900), "a client that writes still gets its packets")
        self.assertTrue(pxlib.wait_until(lambda: srv.clients_label() == "0", 15), srv.clients_label())

    def test_saved_configuration_restarts_services(self):
        old_port, new_port = pxlib.free_tcp_ports(2)
        srv = self.start_server("restart", 7, old_port)
        main = srv.main_window()
        pxlib.click(main, text="Настройки")
        dialog = srv.find_window(title="Настройки сервера", timeout=15)
        self.assertIsNotNone(dialog, "settings dialog did not open")
        controls = pxlib.children(dialog, minimum=3)
        buttons = [c.text for c in controls if c.cls.lower() == "button"]
        self.assertIn("Отмена", buttons, "opened from the window, the dialog is not in exit mode")
        edits = [c for c in controls if c.cls.lower() == "edit"]
        self.assertTrue(edits, controls)
        port_edit = next((c for c in edits if c.text == str(old_port)), edits[0])
        pxlib.probe("settext", port_edit.hwnd, str(new_port))
        pxlib.click(dialog, text="Сохранить")
        self.assertTrue(pxlib.wait_gone(dialog, 15), "dialog did not close after the save")
        self.assertTrue(pxlib.wait_until(lambda: srv.port_label() == str(new_port), 20), srv.port_label())
        conf = srv.read_conf()
        self.assertIn(f"TCPServerPort={new_port}", conf)
        self.assertIn("ComCount=1", conf)
        self.assertIn("HardwareType=6", conf)
        self.assertIsNone(pxlib.read_stream(new_port, 2).stream_problem(2))
        old, events = pxlib.read_packets(old_port, seconds=1)
        self.assertEqual(old, [])
        self.assertTrue(any(e.startswith("connect-failed") for e in events), events)


if __name__ == "__main__":
    pxlib.main()
