# Ctrl-C and kill for the scripts that end by themselves what they started (scripts/run,
# scripts/demo): each traps EXIT with its cleanup, which ends a running build step, its own
# processes, and prints its "stopped" line.
#
#   px_default_sigint "$@"      first thing in the script: a background job of a
#                               non-interactive shell (`scripts/run &` in a script) starts
#                               with SIGINT ignored, and bash cannot trap a signal that was
#                               ignored when it started; the script then starts once more with
#                               the default action, so that kill -INT ends such a run as
#                               Ctrl-C ends a foreground one
#   px_step [--quiet] CMD...    runs a build step in a process group of its own and waits for
#                               it; --quiet sends its output to /dev/null (a redirection of the
#                               call itself would also swallow what the trap prints meanwhile)
#   px_end_step                 in the cleanup: ends the step that runs, if any
#
# The step is out of the terminal's reach and the script's wait is cut short by a signal, so
# a Ctrl-C or `kill -INT PID` ends the script at once, not after the whole build.

px_default_sigint() {
  local mask
  mask=$(awk '/^SigIgn:/ { print $2 }' /proc/$$/status 2>/dev/null)
  if [ -n "$mask" ] && (( (16#$mask >> 1) & 1 )) && [ -z "${PX_SIGINT_RESET:-}" ]; then
    PX_SIGINT_RESET=1 exec env --default-signal=INT bash "$0" "$@"
  fi
  unset PX_SIGINT_RESET   # programs the script starts decide for themselves
}

PX_STEP_PID=""
px_step() {
  if [ "$1" = --quiet ]; then
    shift
    setsid "$@" >/dev/null &
  else
    setsid "$@" &
  fi
  PX_STEP_PID=$!
  wait "$PX_STEP_PID"
  local rc=$?
  PX_STEP_PID=""
  return "$rc"
}

px_end_step() {
  if [ -n "$PX_STEP_PID" ]; then
    kill -TERM -- "-$PX_STEP_PID" 2>/dev/null
    wait "$PX_STEP_PID" 2>/dev/null
    PX_STEP_PID=""
  fi
}
