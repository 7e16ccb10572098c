/* pxmodem: an LD_PRELOAD library for the tests only. A Linux pseudo-terminal has no modem
 * lines, so the modem ioctls fail on it, and Wine then fails WaitCommEvent and the DTR/RTS
 * calls of a COM port mapped to a pty. This library answers TIOCMGET/TIOCMSET/TIOCMBIS/
 * TIOCMBIC for pty slaves from a per-descriptor state (CTS, DSR and CD always on) and passes
 * every other call through. With PXMODEM_LOG set it appends one line per change of the
 * output lines: "<pty path> dtr=<0|1> rts=<0|1>", so a test can see what the program raised.
 *
 * Built for x86_64 and i386 (32-bit Wine) into lib/x86_64-linux-gnu and lib/i386-linux-gnu
 * and loaded as LD_PRELOAD='<dir>/$LIB/pxmodem.so'. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#define MAX_FD 4096

static int lines[MAX_FD];
static unsigned char known[MAX_FD];

static int is_pty_slave(int fd)
{
    struct stat st;
    if (fd < 0 || fd >= MAX_FD || fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return 0;
    /* Unix98 pty slaves: majors 136..143 */
    return major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

static void log_change(int fd, int before, int after)
{
    const char *path = getenv("PXMODEM_LOG");
    if (!path || ((before ^ after) & (TIOCM_DTR | TIOCM_RTS)) == 0)
        return;
    char self[64], name[256];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(self, name, sizeof name - 1);
    name[n > 0 ? n : 0] = 0;
    char line[400];
    int len = snprintf(line, sizeof line, "%s dtr=%d rts=%d\n", name, (after & TIOCM_DTR) ? 1 : 0,
                       (after & TIOCM_RTS) ? 1 : 0);
    int out = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out >= 0) {
        if (write(out, line, (size_t)len) < 0) { /* nothing to do for a test log */ }
        close(out);
    }
}

/* Returns 1 when the call was a modem ioctl on a pty and has been answered. */
static int modem(int fd, unsigned long request, void *arg, int *result)
{
    if (request != TIOCMGET && request != TIOCMSET && request != TIOCMBIS && request != TIOCMBIC)
        return 0;
    if (!arg || !is_pty_slave(fd))
        return 0;
    if (!known[fd]) {
        known[fd] = 1;
        lines[fd] = 0;
    }
    int *value = (int *)arg;
    int before = lines[fd];
    switch (request) {
    case TIOCMGET: *value = lines[fd] | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR; break;
    case TIOCMSET: lines[fd] = *value & (TIOCM_DTR | TIOCM_RTS); break;
    case TIOCMBIS: lines[fd] |= *value & (TIOCM_DTR | TIOCM_RTS); break;
    case TIOCMBIC: lines[fd] &= ~*value; break;
    }
    log_change(fd, before, lines[fd]);
    *result = 0;
    return 1;
}

typedef int (*ioctl_fn)(int, unsigned long, ...);

int ioctl(int fd, unsigned long request, ...)
{
    static ioctl_fn next;
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    int result;
    if (modem(fd, request, arg, &result))
        return result;
    if (!next)
        next = (ioctl_fn)dlsym(RTLD_NEXT, "ioctl");
    return next(fd, request, arg);
}

#if defined(__i386__)
/* 32-bit glibc built with 64-bit time_t routes ioctl through this symbol. */
int __ioctl_time64(int fd, unsigned long request, ...)
{
    static ioctl_fn next;
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    int result;
    if (modem(fd, request, arg, &result))
        return result;
    if (!next)
        next = (ioctl_fn)dlsym(RTLD_NEXT, "__ioctl_time64");
    if (!next)
        next = (ioctl_fn)dlsym(RTLD_NEXT, "ioctl");
    return next(fd, request, arg);
}
#endif
