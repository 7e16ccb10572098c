#!/usr/bin/env python3
"""Registration of Ponderix.dll when both bitnesses and two copies of each share one 64-bit
Wine prefix, as on a 64-bit Windows with a 32- and a 64-bit 1C client. The class keys
(CLSID) are kept apart per registry view; the ProgID "AddIn.Ponderix" is shared by both.

Four copies: the DLL of this build and of the other bitness' build, each in two folders (one
with blanks in its name, registered in the 8.3 form). Every sequence registers two of them and
removes them again with regsvr32, in every order; after each step the registry views and the
creation by ProgID from pxhost of each bitness must be what a 1C client expects:
- a view's class names the copy registered last in that view until that copy is removed;
  removing another copy leaves it alone;
- the ProgID stays while either view still has the class;
- so a host of a bitness creates the object by ProgID exactly when its view has the class.

The sequences are split between the two builds' runs: this build's run takes those that start
with one of its own copies, so the two runs together go through every order once.

Environment (tests/win/addin/CMakeLists.txt): PX_ADDIN_HOST, PX_ADDIN_DLL (this build),
PX_ADDIN_BITS (4 or 8), PX_ADDIN_OTHER_BUILD (the build folder of the other bitness; its DLL
is tested too, so build both before a run),
PX_ADDIN_BOTH_BUILDS=1 (scripts/check: the other build must be there; otherwise the test is
skipped without it), WINEPREFIX and DISPLAY.
"""
import itertools
import os
import shutil
import sys
import unittest

import pxhostlib
from pxhostlib import S_OK, word

CLSID = "{DA014AAA-6BE4-4F43-9C71-840A6EE44594}"
PROGID = "AddIn.Ponderix"
CLASS_KEY = "CLSID\\" + CLSID
SERVER_KEY = CLASS_KEY + "\\InprocServer32"
CO_E_CLASSSTRING = "0x800401F3"        # no such ProgID
REGDB_E_CLASSNOTREG = "0x80040154"     # the ProgID names a class this view does not have

BITS = 64 if os.environ.get("PX_ADDIN_BITS") == "8" else 32
OTHER_BITS = 96 - BITS


def other_build_files():
    """(pxhost.exe, Ponderix.dll) of the other bitness' build, or None when not built."""
    build = os.environ.get("PX_ADDIN_OTHER_BUILD", "")
    host = os.path.join(build, "tests", "tools", "pxhost.exe")
    dll = os.path.join(build, "addin", "Ponderix.dll")
    return (host, dll) if build and os.path.isfile(host) and os.path.isfile(dll) else None


class Copy:
    """One copy of the DLL in its own folder of drive C:."""

    def __init__(self, bits, name, folder, source):
        self.bits, self.name = bits, name
        self.unix_folder = os.path.join(os.environ["WINEPREFIX"], "drive_c", folder)
        self.path = "C:\\" + folder + "\\Ponderix.dll"
        shutil.rmtree(self.unix_folder, ignore_errors=True)
        os.makedirs(self.unix_folder)
        shutil.copy2(source, os.path.join(self.unix_folder, "Ponderix.dll"))

    def __repr__(self):
        return self.name


class RegistrationAcrossViews(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        other_host, other_dll = other_build_files()
        cls.hosts = {BITS: pxhostlib.HOST, OTHER_BITS: other_host}
        dlls = {BITS: pxhostlib.DLL, OTHER_BITS: other_dll}
        cls.copies = [Copy(bits, f"{bits}{letter}", folder.format(bits), dlls[bits])
                      for bits in (32, 64)
                      for letter, folder in (("a", "px reg {} a"), ("b", "pxreg{}b"))]
        cls.long_paths = {}

    @classmethod
    def tearDownClass(cls):
        for copy in cls.copies:
            shutil.rmtree(copy.unix_folder, ignore_errors=True)

    def setUp(self):
        self.clean()

    def tearDown(self):
        self.clean()

    # ------------------------------------------------------------ the host and regsvr32

    def pxhost(self, bits, *commands):
        rc, out, err = pxhostlib.run_wine(["wine", self.hosts[bits], "--no-auto", *commands], 120)
        self.assertEqual(rc, 0, err)
        return pxhostlib.Run(rc, out, err)

    def clean(self):
        """Neither view holds the class, and the ProgID is gone (keys deleted leaf first)."""
        keys = [CLASS_KEY + "\\ProgID", SERVER_KEY, CLASS_KEY, PROGID + "\\Clsid", PROGID]
        for bits in (32, 64):
            self.pxhost(bits, *["regdel " + word(k) for k in keys])

    def regsvr32(self, copy, register):
        """regsvr32 of the copy's bitness (Wine's regsvr32 starts the one that fits the DLL).
        A copy is removed by its path in upper case: the same file however it is spelt."""
        args = [copy.path] if register else ["/u", copy.path.upper()]
        rc, _, err = pxhostlib.run_wine(["wine", "regsvr32", "/s", *args], 120)
        self.assertEqual(rc, 0, f"regsvr32 {' '.join(args)}: {err.strip()}")

    def long_path(self, registered):
        if registered not in self.long_paths:
            run = self.pxhost(BITS, "longpath " + word(registered))
            self.long_paths[registered] = run.of("longpath")[0]["long"].lower()
        return self.long_paths[registered]

    def view(self, bits):
        """What a host of this bitness finds: (registered copy or None, ProgID there, creation
        by ProgID's result)."""
        run = self.pxhost(bits, "regkey " + word(SERVER_KEY), "regkey " + word(PROGID + "\\Clsid"), "create", "free")
        server, progid = run.of("regkey")
        copy = None
        if server["exists"] == "1":
            by_path = {c.path.lower(): c for c in self.copies if c.bits == bits}
            copy = by_path.get(self.long_path(server["default"]), "unknown: " + server["default"])
        return copy, progid["exists"] == "1" and progid["default"] == CLSID, run.of("create")[0]["hr"]

    # ------------------------------------------------------------ the model

    def expected(self, live, bits):
        has_class = live[bits] is not None
        has_progid = any(live.values())
        created = S_OK if has_class and has_progid else (REGDB_E_CLASSNOTREG if has_progid else CO_E_CLASSSTRING)
        return live[bits], has_progid, created

    def run_sequence(self, steps):
        """steps: (copy, register) pairs. After each, both views are checked against the
        model: a view's live copy is the one registered last there, until it is removed."""
        live = {32: None, 64: None}
        done = []
        for copy, register in steps:
            self.regsvr32(copy, register)
            if register:
                live[copy.bits] = copy
            elif live[copy.bits] is copy:
                live[copy.bits] = None
            done.append(("reg " if register else "unreg ") + copy.name)
            for bits in (32, 64):
                self.assertEqual(self.view(bits), self.expected(live, bits),
                                 f"{bits}-bit view after: {', '.join(done)}")

    def own_first(self, order):
        return order[0][0].bits == BITS

    # ------------------------------------------------------------ the cases

    def test_two_copies_in_every_order(self):
        """Each pair of copies (same bitness in two folders, or one of each bitness), registered
        in either order and removed in either order."""
        for first, second in itertools.combinations(self.copies, 2):
            for a, b in ((first, second), (second, first)):
                for u, v in ((a, b), (b, a)):
                    order = [(a, True), (b, True), (u, False), (v, False)]
                    if not self.own_first(order):
                        continue
                    with self.subTest(f"reg {a}, reg {b}, unreg {u}, unreg {v}"):
                        self.clean()
                        self.run_sequence(order)

    def test_old_copies_removed_before_the_live_ones(self):
        """All four registered, this bitness first: the copies registered first are stale and
        their removal changes nothing; then the live ones go, the ProgID with the last."""
        own = [c for c in self.copies if c.bits == BITS]
        other = [c for c in self.copies if c.bits == OTHER_BITS]
        order = [(own[0], True), (other[0], True), (own[1], True), (other[1], True),
                 (own[0], False), (other[0], False), (own[1], False), (other[1], False)]
        self.run_sequence(order)

    def test_removing_a_copy_never_registered(self):
        """regsvr32 /u of a copy that was never registered succeeds and leaves the other
        bitness' registration and the ProgID alone; in an empty registry it changes nothing."""
        own = [c for c in self.copies if c.bits == BITS][0]
        other = [c for c in self.copies if c.bits == OTHER_BITS][0]
        self.run_sequence([(own, False), (other, True), (own, False), (other, False)])


def main():
    for name in ("PX_ADDIN_HOST", "PX_ADDIN_DLL", "WINEPREFIX", "DISPLAY"):
        if not os.environ.get(name):
            print(f"{name} is not set (run through ctest with scripts/check's Wine prefix and Xvfb)")
            sys.exit(77)
    if not other_build_files():
        where = os.environ.get("PX_ADDIN_OTHER_BUILD", "(not set)")
        print(f"the {OTHER_BITS}-bit build is missing: {where} has no pxhost.exe and Ponderix.dll")
        sys.exit(1 if os.environ.get("PX_ADDIN_BOTH_BUILDS") == "1" else 77)
    pxhostlib.prepare_prefix()
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
