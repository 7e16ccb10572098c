"""What /proc tells of the Wine processes of a test or a benchmark: the wineserver of a
prefix and the CPU time a process has used. Shared by the e2e scenarios and the benchmarks;
it needs no Wine environment of its own."""
import os


def thread_times(pid):
    """CPU time of each thread of the process, in seconds, from /proc/PID/task/*/schedstat
    (nanoseconds: /proc/PID/stat counts 10 ms ticks, 0.1 % of one core over a 10 s phase,
    too coarse for an idle server)."""
    times = {}
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return times
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                times[task] = int(f.read().split()[0]) / 1e9
        except (OSError, IndexError, ValueError):
            continue
    return times


def cpu_since(pid, before):
    """CPU seconds the process used since thread_times gave `before`: threads started since
    count whole, a thread that ended meanwhile drops out (its last share is lost)."""
    return sum(t - before.get(task, 0.0) for task, t in thread_times(pid).items())


def wineserver_pid(prefix):
    """The wineserver of this prefix: its working folder is /tmp/.wine-UID/server-DEV-INODE."""
    st = os.stat(prefix)
    tag = f"server-{st.st_dev:x}-{st.st_ino:x}"
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{pid}/cwd").endswith(tag) and "wineserver" in open(f"/proc/{pid}/comm").read():
                return int(pid)
        except OSError:
            continue
    return None
