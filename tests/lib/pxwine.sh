# Shell helpers for Wine prefixes and Xvfb, sourced by scripts/check, scripts/run, scripts/demo.
# Every helper works on the prefix named by WINEPREFIX and keeps Wine quiet.
#
#   px_wine_env                 exports WINEDEBUG, WINEDLLOVERRIDES, PX_COM_DIR
#   px_make_prefix [WINDOWS]    creates $WINEPREFIX (if missing) with fonts and COM1..COM64
#                               mapped to "$PX_COM_DIR/comN"; leaves no wineserver running.
#                               WINDOWS: "unmanaged" (the default) for a display the rig
#                               starts itself, or "managed" when the windows go to the user's
#                               own display (see below)
#   px_window_mode              prints the WINDOWS mode for DISPLAY: "managed" when it is set
#                               and not the Xvfb of px_start_xvfb (PX_XVFB_PID), so the user's
#                               own display; else "unmanaged" (an Xvfb the rig starts)
#   px_start_wineserver LOG     persistent wineserver (its output to LOG) and Wine's services
#   px_stop_wineserver          wineserver -k of this prefix only
#   px_start_xvfb               Xvfb on a free display (exports DISPLAY, PX_XVFB_PID)
#   px_stop_xvfb                ends the Xvfb started here
#
# PX_DETACH=1 (a shell variable of a script that ends everything itself on Ctrl-C, such as
# scripts/run) starts Xvfb and Wine's services in sessions of their own: the terminal's Ctrl-C
# then reaches only the script, which ends them in order, instead of killing them under the
# feet of the programs that use them.

px_wine_env() {
  export WINEDEBUG="${WINEDEBUG:--all}"
  export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
  export PX_COM_DIR="${PX_COM_DIR:-$WINEPREFIX/px-com}"
}

px_make_prefix() {
  local windows="${1:-unmanaged}"
  case "$windows" in unmanaged|managed) ;; *) echo "px_make_prefix: unknown window mode $windows" >&2; return 2 ;; esac
  px_wine_env
  mkdir -p "$PX_COM_DIR"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1 || return 1
    wineserver -w
  fi
  cp -n /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
  # COM ports map to paths in PX_COM_DIR; a test makes comN a link to its pseudo-terminal.
  # The mapping goes in through the registry: Wine's mount manager rewrites dosdevices links.
  # Xvfb runs no window manager, and Wine waits up to 2 s for one each time a managed window
  # is hidden or closed: with unmanaged windows Wine draws the frames itself and hides at once.
  # That is right only for a display without a window manager, one the rig started itself:
  # on the user's desktop every Wine program of the prefix would lose its window manager's
  # frames and task bar entries, so there the setting is taken back (Wine's default again).
  local want_unmanaged=0 have_unmanaged=0
  [ "$windows" = unmanaged ] && want_unmanaged=1
  px_unmanaged_windows_set && have_unmanaged=1
  if ! grep -q "\"COM64\"=\"$PX_COM_DIR/com64\"" "$WINEPREFIX/system.reg" 2>/dev/null ||
     [ "$want_unmanaged" != "$have_unmanaged" ]; then
    local reg="$WINEPREFIX/px-settings.reg" i
    printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n' >"$reg"
    for i in $(seq 1 64); do
      printf '"COM%d"="%s/com%d"\r\n' "$i" "$PX_COM_DIR" "$i" >>"$reg"
    done
    if [ "$want_unmanaged" = 1 ]; then
      printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\r\n"Managed"="N"\r\n' >>"$reg"
    elif [ "$have_unmanaged" = 1 ]; then
      printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\r\n"Managed"=-\r\n' >>"$reg"
    fi
    wine reg import "$reg" /reg:64 >/dev/null 2>&1 || return 1
    wineserver -k 2>/dev/null || true
    wineserver -w
  fi
}

px_window_mode() {
  if [ -n "${DISPLAY:-}" ] && [ -z "${PX_XVFB_PID:-}" ]; then echo managed; else echo unmanaged; fi
}

px_unmanaged_windows_set() {   # the user's X11 Driver key holds Managed=N
  awk '/^\[/ { key = ($0 ~ /^\[Software\\\\Wine\\\\X11 Driver\]/) }
       key && /^"Managed"="N"/ { found = 1 }
       END { exit !found }' "$WINEPREFIX/user.reg" 2>/dev/null
}

px_start_wineserver() {
  px_wine_env
  # The wineserver may adopt a test's pseudo-terminal as its terminal and then reports every
  # SIGHUP: its output goes to a file, never to the terminal or to ctest.
  wineserver -p >"${1:-/dev/null}" 2>&1 </dev/null
  # Wine starts its services with the first program; doing that here keeps them from holding
  # the output pipe of the first test.
  if [ "${PX_DETACH:-0}" = 1 ]; then
    setsid wine cmd /c exit >/dev/null 2>&1 </dev/null || true
  else
    wine cmd /c exit >/dev/null 2>&1 </dev/null || true
  fi
}

px_stop_wineserver() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
}

px_start_xvfb() {
  local n
  for n in $(seq "${PX_XVFB_FIRST:-90}" 199); do
    [ -e "/tmp/.X$n-lock" ] && continue
    [ -e "/tmp/.X11-unix/X$n" ] && continue
    if [ "${PX_DETACH:-0}" = 1 ]; then
      setsid Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    else
      Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    fi
    PX_XVFB_PID=$!
    local t
    for t in $(seq 1 50); do
      # The socket may be another Xvfb's that took the number a moment before: ours must live.
      if [ -e "/tmp/.X11-unix/X$n" ]; then
        sleep 0.1
        if kill -0 "$PX_XVFB_PID" 2>/dev/null; then
          export DISPLAY=":$n" PX_XVFB_PID
          return 0
        fi
        break
      fi
      kill -0 "$PX_XVFB_PID" 2>/dev/null || break
      sleep 0.1
    done
    kill "$PX_XVFB_PID" 2>/dev/null || true
  done
  echo "cannot start Xvfb" >&2
  return 1
}

px_stop_xvfb() {
  if [ -n "${PX_XVFB_PID:-}" ]; then
    kill "$PX_XVFB_PID" 2>/dev/null || true
    wait "$PX_XVFB_PID" 2>/dev/null || true
    PX_XVFB_PID=""
  fi
}
