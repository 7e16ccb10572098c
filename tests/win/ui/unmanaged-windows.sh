#!/usr/bin/env bash
# Xvfb runs no window manager. Wine then waits up to 2 s for one each time a framed window
# is hidden or destroyed, so every closed dialog of a UI test would cost 2 s. For the named
# test programs only, this tells Wine's X11 driver (in the test prefix) that no manager
# handles their windows: Wine draws the frames itself and hides at once. Wine reads the
# setting when a program starts, so it is written before the tests run (a ctest fixture).
# Usage: unmanaged-windows.sh <wine runner> <program.exe>...
set -eu
runner="$1"; shift
for exe in "$@"; do
  "$runner" reg add "HKCU\\Software\\Wine\\AppDefaults\\$exe\\X11 Driver" /v Managed /t REG_SZ /d N /f >/dev/null
done
