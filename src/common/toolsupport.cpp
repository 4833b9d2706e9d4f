// SPDX-License-Identifier: MIT
#include "toolsupport.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#ifndef _WIN32
#include <unistd.h>
#endif

void keep_std_descriptors(void)
{
#ifndef _WIN32
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        /* The lowest free descriptor is fd itself: those below it are open. */
        if (open("/dev/null", O_RDONLY) != fd)
            _exit(1); /* no /dev/null: better nothing than a borrowed stream */
    }
    signal(SIGPIPE, SIG_IGN);
#endif
}

#ifndef _WIN32
/*
 * Run from the program's preinit array: before the initialisers of the
 * shared libraries, which may already open files of their own.
 */
__attribute__((section(".preinit_array"), used)) static void (*const keep_std_descriptors_at_start)(
    void) = keep_std_descriptors;
#endif

void write_error(const char *tool, int err)
{
    char line[256];

    if (err != 0)
        snprintf(line, sizeof line, "%s: write error: %s\n", tool, strerror(err));
    else
        snprintf(line, sizeof line, "%s: write error\n", tool);
    print_error(line, strlen(line));
}

void print_error(const char *text, size_t n)
{
#ifndef _WIN32
    /* Standard error is all that is left to say it on; nothing more to do if it fails. */
    (void)write_all(STDERR_FILENO, text, n);
#else
    fwrite(text, 1, n, stderr);
    fflush(stderr);
#endif
}

int print_text(const char *tool, const char *text)
{
#ifndef _WIN32
    if (write_all(STDOUT_FILENO, text, strlen(text)) == 0)
        return 0;
    write_error(tool, errno);
    return -1;
#else
    /* Text mode: each newline goes out as CR LF, as a console program's do. */
    errno = 0;
    if (fputs(text, stdout) != EOF && fflush(stdout) == 0 && !ferror(stdout))
        return 0;
    write_error(tool, errno);
    return -1;
#endif
}


#ifndef _WIN32
int write_all(int fd, const char *buf, size_t n)
{
    while (n > 0) {
        ssize_t done = write(fd, buf, n);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        buf += done;
        n -= (size_t)done;
    }
    return 0;
}

struct timespec deadline_in(long ms)
{
    struct timespec t;

    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += (ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec++;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

void sleep_until(const struct timespec *deadline)
{
    /* Against the deadline, not for a duration: a caught signal costs nothing. */
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, deadline, NULL) == EINTR) {
    }
}
#endif
