#!/usr/bin/env python3
"""Finds code that would run when a DLL loads or unloads, in object files and static libraries.

A DLL runs its static constructors and destructors under the loader lock. The Win32 layer,
the portable code and the About box run inside a host's process, so none of their objects
may hold any: no constructor or destructor tables (.ctors, .dtors, .init_array, .fini_array,
.CRT$XC*), no destructor registered at exit (atexit, _onexit, __cxa_atexit: globals and
function-local statics with destructors), and no thread_local variables (__emutls_*: their
per-thread storage outlives the DLL in the host's threads).

usage: check_load_time_code.py OBJDUMP NM [--expect-offences] FILE...
Each FILE is an object or a static library (every member is checked on its own). Without
--expect-offences every object must be clean; with it every object must be found offending
(the check's own test). Exits 1 listing what is wrong.
"""
import re
import subprocess
import sys

BAD_SECTION = re.compile(r"^\.(ctors|dtors|init_array|fini_array)(\.|$)|^\.CRT\$XC")
BAD_SYMBOL = re.compile(r"^_{0,3}(atexit|_?onexit|cxa_atexit|emutls_get_address)$")
OBJDUMP_MEMBER = re.compile(r"^(\S.*?):\s+file format")
NM_MEMBER = re.compile(r"^(\S.*):$")


def run(tool, *args):
    return subprocess.run([tool, *args], check=True, capture_output=True, text=True).stdout


def split_members(output, header, single):
    """{member: [lines]} of one tool's output; a lone object has no member headers."""
    result, current = {}, single
    for line in output.splitlines():
        m = header.match(line)
        if m:
            current = m.group(1).rsplit("/", 1)[-1]
        elif line.strip():
            result.setdefault(current, []).append(line)
    return result


def offences(objdump, nm, path):
    """{member: set of reasons} for every object in the file."""
    single = path.rsplit("/", 1)[-1]
    found = {}
    for member, lines in split_members(run(objdump, "-h", path), OBJDUMP_MEMBER, single).items():
        reasons = found.setdefault(member, set())
        for line in lines:
            parts = line.split()
            if len(parts) > 2 and parts[0].isdigit() and BAD_SECTION.search(parts[1]):
                reasons.add("section " + parts[1])
    for member, lines in split_members(run(nm, "-u", path), NM_MEMBER, single).items():
        for line in lines:
            parts = line.split()
            if len(parts) == 2 and parts[0] == "U" and BAD_SYMBOL.match(parts[1]):
                found.setdefault(member, set()).add("calls " + parts[1])
    return found


def main(argv):
    if len(argv) < 4:
        print(__doc__)
        return 2
    objdump, nm, files = argv[1], argv[2], argv[3:]
    expect = files[0] == "--expect-offences"
    if expect:
        files = files[1:]
    failures, checked = [], 0
    for path in files:
        for member, reasons in sorted(offences(objdump, nm, path).items()):
            checked += 1
            name = f"{path.rsplit('/', 1)[-1]}({member})"
            if reasons and not expect:
                failures.append(f"{name}: " + ", ".join(sorted(reasons)))
            elif not reasons and expect:
                failures.append(f"{name}: not found offending")
            elif reasons:
                print(f"found as expected: {name}: " + ", ".join(sorted(reasons)))
    if checked == 0:
        failures.append("no object files found in " + " ".join(files))
    for f in failures:
        print(f)
    print(f"{checked} objects checked, {len(failures)} problems")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
