#!/usr/bin/env python3
"""Simulated indicators of all seven models on pseudo-terminals, read by PonderixSrv.exe and
seen through a TCP client that deciphers the stream: the total, ConnectFlag and MotionFlag
follow the simulated weights; a silent port turns ConnectFlag to "X" after its time-out; the
БУ-4263-М is polled every period and never with period 0; the Тензо raises DTR."""
import os
import time

import pxlib
from pxlib import ServerTest, conf_text, free_tcp_port, model_keys

# COM numbers of this file: 20..29 one model at a time, 30..36 all models together, 37 and 38
# a garbling indicator beside a good one.
MODELS = ["bu4263m", "we2110", "cas", "microsim", "tenzo", "flintec", "ricelake"]
SOFTWARE_MOTION = {"bu4263m", "tenzo"}   # motion comes from the server's filter, not the frame


def weight_text(connected, motion, tonnes):
    value = f"{abs(tonnes):.2f}".replace(".", ",")
    if tonnes < 0 and value != "0,00":
        value = "-" + value
    return ("C" if connected else "X") + ("M" if motion else "X") + value


def keys_for(model, timeout=3):
    keys = model_keys(model, timeout)
    if model == "bu4263m":
        keys["BU4253MX_INTERVAL_WEIGHT"] = 200
    return keys


class Models(ServerTest):
    def start(self, name, ports, **kw):
        """A server on a free TCP port that listens; the port is srv.port."""
        tcp = free_tcp_port()
        srv = self.server(name, conf_text(tcp, ports), **kw)
        self.assertTrue(pxlib.wait_until(lambda: srv.port_label() == str(tcp), 20),
                        f"server did not start listening: {srv.port_label()}")
        srv.port = tcp
        return srv

    def expect(self, client, text, timeout=8.0, since=None):
        got = client.wait_packet(lambda t: t == text, timeout, since=since or time.monotonic())
        if got is None:
            recent = [t for _, t in client.packets_since(time.monotonic() - timeout)]
            self.fail(f"expected {text!r}, last packets {recent[-5:]}")

    def test_each_model_weight_sign_motion(self):
        for k, model in enumerate(MODELS):
            with self.case(model=model):
                com = 20 + k
                sim = self.sim(model, com, weight=12.34)
                srv = self.start(f"model-{model}", [(com, pxlib.pxsim.HARDWARE_TYPE[model], keys_for(model))])
                client = pxlib.Client(srv.port, seconds=60)
                try:
                    self.expect(client, weight_text(True, False, 12.34), timeout=10)
                    sim.reading.weight = -3.5
                    self.expect(client, weight_text(True, False, -3.5))
                    if model in SOFTWARE_MOTION:
                        # A spread above 150 kg within the last five readings is motion.
                        sim.noise = 0.5
                        got = client.wait_packet(lambda t: t.startswith("CM"), 8, since=time.monotonic())
                        self.assertIsNotNone(got, "the motion filter saw no motion")
                        sim.noise = 0.0
                        self.expect(client, weight_text(True, False, -3.5), timeout=10)
                    else:
                        sim.reading.motion = True
                        self.expect(client, weight_text(True, True, -3.5))
                        sim.reading.motion = False
                        self.expect(client, weight_text(True, False, -3.5))
                    # The label uses the system's decimal separator (a point in Wine's default locale).
                    label = srv.weight_label() or ""
                    self.assertEqual(label.replace(".", ","), weight_text(True, False, -3.5)[2:])
                finally:
                    client.kill()
                    sim.close()

    def test_all_models_add_up_and_a_silent_port_times_out(self):
        weights = [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0]
        ports, sims = [], []
        for k, model in enumerate(MODELS):
            com = 30 + k
            sims.append(self.sim(model, com, weight=weights[k]))
            ports.append((com, pxlib.pxsim.HARDWARE_TYPE[model], keys_for(model, timeout=2)))
        srv = self.start("all", ports)
        client = pxlib.Client(srv.port, seconds=90)
        self.addCleanup(client.kill)
        self.expect(client, weight_text(True, False, 28.0), timeout=12)

        # RiceLake falls silent: after its 2 s time-out the total loses its share and the
        # stream says "not all connected".
        sims[6].silent = True
        silenced = time.monotonic()
        self.expect(client, weight_text(False, False, 21.0), timeout=8, since=silenced)
        self.assertGreaterEqual(time.monotonic() - silenced, 1.5, "time-out came too early")
        sims[6].silent = False
        self.expect(client, weight_text(True, False, 28.0), timeout=8)

        # One motion mark is enough for the whole total.
        sims[2].reading.motion = True
        self.expect(client, weight_text(True, True, 28.0))
        sims[2].reading.motion = False
        sims[0].reading.weight = 10.5
        self.expect(client, weight_text(True, False, 37.5), timeout=10)
        self.assertTrue(srv.running())

    def test_garbled_frames_keep_the_total_until_the_port_times_out(self):
        # Two platforms summed. When one of them sends only lines whose number cannot be
        # read, its share stays in the total until its time-out, and then the stream says
        # "not all connected": never a lowered total with every unit connected.
        cas = self.sim("cas", 37, weight=1.0)
        self.sim("ricelake", 38, weight=2.0)
        srv = self.start("garbled", [(37, 2, keys_for("cas", timeout=2)), (38, 6, keys_for("ricelake", timeout=2))])
        client = pxlib.Client(srv.port, seconds=40)
        self.addCleanup(client.kill)
        self.expect(client, weight_text(True, False, 3.0), timeout=12)

        garbled = time.monotonic()
        cas.frame = lambda: b"ST,GS,+ 1.2.3 kg\r\n"
        self.expect(client, weight_text(False, False, 2.0), timeout=8, since=garbled)
        self.assertGreaterEqual(time.monotonic() - garbled, 1.5, "time-out came too early")
        seen = {t for _, t in client.packets_since(garbled)}
        self.assertNotIn(weight_text(True, False, 2.0), seen)
        self.assertNotIn(weight_text(True, False, 0.0), seen)
        self.assertTrue(srv.running())

    def test_bu4263m_polls_every_period_and_not_with_period_0(self):
        for period in (300, 0):
            with self.case(period=period):
                com = 27
                # "stream" also talks unprompted, so the server has data with either period.
                sim = self.sim("bu4263m", com, weight=5.0, mode="stream", rate=5)
                keys = keys_for("bu4263m")
                keys["BU4253MX_INTERVAL_WEIGHT"] = period
                srv = self.start(f"bu-{period}", [(com, 0, keys)])
                client = pxlib.Client(srv.port, seconds=30)
                try:
                    self.expect(client, weight_text(True, False, 5.0), timeout=10)
                    start = time.monotonic()
                    time.sleep(4.0)
                    end = time.monotonic()
                    requests = [t for t in sim.requests() if start <= t <= end]
                    if period == 0:
                        self.assertEqual(sim.received_bytes(), b"", "nothing may be sent with period 0")
                    else:
                        # The period from what came: the mean interval over the requests seen
                        # (the simulator stamps a request when it reads it, so two may share a
                        # read on a busy machine: no bound on a single short gap), and no stall.
                        self.assertGreaterEqual(len(requests), 5, f"{len(requests)} requests in {end - start:.1f} s")
                        gaps = [round(b - a, 3) for a, b in zip(requests, requests[1:])]
                        mean = (requests[-1] - requests[0]) / (len(requests) - 1)
                        self.assertTrue(0.2 <= mean <= 0.5, f"mean interval {mean:.3f} s: {gaps}")
                        self.assertLessEqual(max(gaps), 1.5, gaps)
                        other = sim.received_bytes().replace(pxlib.pxsim.BU_REQUEST, b"")
                        self.assertEqual(other, b"", "only the 6-byte request goes out")
                finally:
                    client.kill()
                    sim.close()

    def test_tenzo_raises_dtr(self):
        log = os.path.join(pxlib.WORK, "modem-tenzo.log")
        if os.path.exists(log):
            os.unlink(log)
        tenzo = self.sim("tenzo", 28, weight=1.0)
        rice = self.sim("ricelake", 29, weight=2.0)
        srv = self.start("dtr", [(28, 4, keys_for("tenzo")), (29, 6, keys_for("ricelake"))],
                         preload=True, modem_log=log)
        client = pxlib.Client(srv.port, seconds=30)
        self.addCleanup(client.kill)
        self.expect(client, weight_text(True, False, 3.0), timeout=10)
        with open(log) as f:
            lines = f.read().split("\n")
        tenzo_lines = [l for l in lines if l.startswith(tenzo.path + " ")]
        rice_lines = [l for l in lines if l.startswith(rice.path + " ")]
        self.assertTrue(any("dtr=1" in l for l in tenzo_lines), f"Тензо did not raise DTR: {lines}")
        self.assertFalse(any("dtr=1" in l for l in rice_lines), f"RiceLake raised DTR: {rice_lines}")
        self.assertTrue(srv.running())


if __name__ == "__main__":
    pxlib.main()
