#!/usr/bin/env python3
"""The simulator's frames against the indicators' documented examples, and its pty: the
end-to-end tests trust both."""
import os
import select
import time
import unittest

import pxsim
from pxsim import Reading, encode


class Frames(unittest.TestCase):
    def test_binary_models(self):
        cases = [
            ("tenzo", Reading(12.34, divider=100), bytes([0x4E, 0x23, 0x01])),
            ("tenzo", Reading(-12.34, divider=100), bytes([0x4F, 0x23, 0x01])),
            ("tenzo", Reading(0.0, divider=100), bytes([0x0E, 0x00, 0x00])),
            ("bu4263m", Reading(12.34, divider=100), b"#J\xd2\x04\x00$"),
            ("bu4263m", Reading(-12.34, divider=100), b"#J\x2e\xfb\xff$"),
            ("bu4263m", Reading(-0.01, divider=100), b"#J\xff\xff\xff$"),
        ]
        for model, reading, frame in cases:
            with self.subTest(model=model, weight=reading.weight):
                self.assertEqual(encode(model, reading), frame)

    def test_text_models(self):
        cases = [
            ("ricelake", Reading(1.2345, unit="kg", decimals=1), b"\x02  1234.5KG \r"),
            ("ricelake", Reading(-3.5, motion=True), b"\x02   -3500KGM\r"),
            ("cas", Reading(0.0125, unit="kg", decimals=1), b"ST,GS,+   12.5 kg\r\n"),
            ("cas", Reading(-0.15, motion=True), b"US,GS,-    150 kg\r\n"),
            ("we2110", Reading(1.234), b"\x02    1234 KG\x03"),
            ("we2110", Reading(2.5, unit="t", decimals=1, motion=True), b"\x02     2.5 T M\x03"),
            ("microsim", Reading(1.25, unit="t"), b"01  1.250 BT \r\n"),
            ("microsim", Reading(-0.04, unit="t", motion=True), b"01 -0.040?BT \r\n"),
            ("flintec", Reading(1.234), b"\x020  001234000000\r"),
            ("flintec", Reading(-0.1234, decimals=1, motion=True), b"\x023* 001234000000\r"),
        ]
        for model, reading, frame in cases:
            with self.subTest(model=model, weight=reading.weight):
                self.assertEqual(encode(model, reading), frame)

    def test_frame_lengths(self):
        # The drivers accept only these payload lengths.
        self.assertEqual(len(encode("ricelake", Reading(123.4))), 13)
        self.assertEqual(len(encode("flintec", Reading(123.4))), 17)
        self.assertEqual(len(encode("microsim", Reading(99.999, unit="t"))), 15)


class Pty(unittest.TestCase):
    def test_streams_and_answers_polls(self):
        link = f"/tmp/pxsim-selftest-{os.getpid()}"
        with pxsim.Simulator("bu4263m", link=link, weight=1.0) as sim:
            fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
            try:
                os.write(fd, pxsim.BU_REQUEST)
                ready, _, _ = select.select([fd], [], [], 2)
                self.assertTrue(ready, "no answer to the poll request")
                time.sleep(0.1)
                self.assertEqual(os.read(fd, 100), b"#J\x64\x00\x00$")
                self.assertEqual(len(sim.requests()), 1)
            finally:
                os.close(fd)
        self.assertFalse(os.path.lexists(link))


if __name__ == "__main__":
    unittest.main()
