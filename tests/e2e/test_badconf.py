#!/usr/bin/env python3
"""Damaged PonderixSrv.conf files: random bytes, huge values, 3000-character lines, negative
and overflowing numbers. The server must start with the readers' defaults, show the messages
those defaults lead to, and never crash."""
import random

import pxlib
from pxlib import ServerTest, conf_text, free_tcp_port, model_keys

COM = 40


def random_bytes(seed, size):
    rng = random.Random(seed)
    return bytes(rng.randrange(256) for _ in range(size))


class BadConf(ServerTest):
    def assert_starts_into_dialog(self, srv, tcp_message_port=None):
        """A start that fails at the TCP port (or finds no port) ends in the settings dialog."""
        box = srv.message_box(timeout=20)
        self.assertIsNotNone(box, "no message box")
        if tcp_message_port is not None:
            self.assertEqual(box.text, pxlib.tcp_message(tcp_message_port))
        box.press(1)
        # Further messages (for instance "no port configured") may follow the TCP one.
        for _ in range(3):
            dialog = srv.find_window(title="Настройки сервера", timeout=3)
            if dialog:
                break
            more = srv.message_box(timeout=5)
            if more:
                more.press(1)
        self.assertIsNotNone(dialog, "settings dialog did not open")
        self.assertTrue(srv.running(), "server died")
        self.assertIsNotNone(pxlib.wait_control(dialog, pxlib.EXIT_CAPTION), "dialog not in exit mode")
        return dialog

    def assert_stream_not_all_connected(self, port):
        """Two packets or more come, each saying "not all connected" with a zero total."""
        client = pxlib.read_stream(port, 2)
        self.assertIsNone(client.stream_problem(2))
        packets, _ = client.result()
        self.assertTrue(all(t == "XX0,00" for _, t in packets), packets)

    def test_random_bytes(self):
        for seed in range(3):
            with self.case(seed=seed):
                data = random_bytes(seed, 4096)
                srv = self.server(f"random{seed}", data)
                self.assert_starts_into_dialog(srv, tcp_message_port=0)

    def test_random_bytes_inside_a_valid_file(self):
        self.silent(COM)
        tcp = free_tcp_port()
        text = conf_text(tcp, [(COM, 6, model_keys("ricelake"))]).encode("ascii")
        data = text + random_bytes(7, 2000) + b"\r\n[1]\r\nComPort=\xff\xfe\r\n"
        srv = self.server("trailing-junk", data)
        self.assertTrue(pxlib.wait_until(lambda: srv.port_label() == str(tcp), 20), srv.port_label())
        self.assert_stream_not_all_connected(tcp)

    def test_overflowing_and_negative_numbers(self):
        cases = [
            # (TCPServerPort text, port the TCP message names)
            ("99999999999999999999", 0),        # not a 32-bit integer: the default 0
            ("2147483648", 0),
            ("-2147483649", 0),
            ("0x4A38", 0),                      # not decimal
            (f" {free_tcp_port()}", None),        # whatever the reader makes of the blank
            ("65536", 0),                       # low 16 bits: 0
        ]
        for i, (value, port) in enumerate(cases):
            with self.case(value=value):
                conf = f"[Setting]\r\nTCPServerPort={value}\r\nComCount=99999999999\r\n"
                srv = self.server(f"numbers{i}", conf)
                if port is None:
                    box = srv.message_box(timeout=20)
                    self.assertIsNotNone(box)
                    box.press(1)
                    self.assertTrue(srv.running())
                else:
                    self.assert_starts_into_dialog(srv, tcp_message_port=port)

    def test_negative_and_huge_port_sections(self):
        self.silent(COM + 1)
        ports = [
            (-1, 6, {}),                       # negative ComPort: skipped
            (COM + 1, -5, {}),                 # negative HardwareType: skipped
            (256, 6, {}),                      # low eight bits 0: skipped
            (COM + 1 + 256 * 1000, 6, model_keys("ricelake")),  # low eight bits: COM41
            (COM + 2, 7, {}),                  # no such model: a slot without a driver
        ]
        tcp = free_tcp_port()
        srv = self.server("sections", conf_text(tcp, ports))
        self.assertTrue(pxlib.wait_until(lambda: srv.port_label() == str(tcp), 20), srv.port_label())
        # The model-7 slot never connects, so the stream says "not all connected".
        self.assert_stream_not_all_connected(tcp)

    def test_long_lines_and_huge_values(self):
        self.silent(COM + 3)
        tcp = free_tcp_port()
        long_config = ";".join(f"RICELAKE_TIME_OUT={'9' * 50}" for _ in range(60)) + ";" + "X" * 3000
        conf = (f"[Setting]\r\nTCPServerPort={tcp}\r\nComCount=1\r\n"
                f"{'Y' * 3000}=1\r\n"
                f"[0]\r\nComPort={COM + 3}\r\nHardwareType=6\r\nConfig={long_config}\r\n"
                f"[{'Z' * 3000}]\r\n{'K' * 3000}={'V' * 3000}\r\n")
        srv = self.server("long", conf)
        self.assertTrue(pxlib.wait_until(lambda: srv.port_label() == str(tcp), 20), srv.port_label())
        self.assertIsNone(pxlib.read_stream(tcp, 2).stream_problem(2))
        self.assertTrue(srv.running())

    def test_huge_com_count_with_few_sections(self):
        self.silent(COM + 4)
        tcp = free_tcp_port()
        conf = conf_text(tcp, [(COM + 4, 6, model_keys("ricelake"))], com_count=2147483647)
        srv = self.server("comcount", conf)
        # The loader visits "0" .. ComCount-1; a huge count must neither hang nor crash it.
        self.assertTrue(pxlib.wait_until(lambda: srv.port_label() == str(tcp), 60), srv.port_label())
        # The client count comes through the main thread: it answers only if the loader ended.
        self.assertTrue(pxlib.wait_until(lambda: srv.clients_label() == "0", 30), "main thread does not answer")
        self.assert_stream_not_all_connected(tcp)
        self.assertTrue(srv.running())


if __name__ == "__main__":
    pxlib.main()
