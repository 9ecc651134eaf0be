// A line on standard error that must not change the run.
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "base.h"

namespace {

bool sigpipe_pending() {
    sigset_t pending;
    return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

// True when the write failed because the reader has gone (EPIPE).  A
// partial write goes on; any other failure drops the rest, as it would a
// message of the run's own.
bool reader_gone(const char* at, size_t left) {
    while (left > 0) {
        const ssize_t n = write(STDERR_FILENO, at, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno == EPIPE;
        if (n == 0) return false;
        at += n;
        left -= static_cast<size_t>(n);
    }
    return false;
}

// The failed write raised SIGPIPE at this thread, unless one was pending
// for it already; sigtimedwait takes a thread's own signal first.  When
// nothing is left pending after taking one, it was the caller's, and it
// goes back as it was.  (Pending for the thread and for the process at
// once, the caller's two cannot be told from one of the write's: the
// thread's is lost.)
void take_back_sigpipe(const sigset_t& pipe_only, bool was_pending) {
    siginfo_t info;
    const timespec no_wait{0, 0};
    if (sigtimedwait(&pipe_only, &info, &no_wait) != SIGPIPE) return;
    if (!was_pending || sigpipe_pending()) return;
    syscall(SYS_rt_tgsigqueueinfo, getpid(), syscall(SYS_gettid), SIGPIPE, &info);
}

}  // namespace

void write_dropping(const char* text, size_t size) {
    const int error = errno;
    // The trace must not change the run: a line that cannot be written is
    // dropped, and the SIGPIPE a pipe nobody reads raises would end the run
    // or, blocked, stay pending into the program handed off.  So SIGPIPE
    // is blocked across the write and the one it raised is taken back.
    // The caller's disposition is not touched: setting SIG_IGN would
    // discard a SIGPIPE the caller left pending.
    sigset_t pipe_only, caller_mask;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigprocmask(SIG_BLOCK, &pipe_only, &caller_mask);
    const bool was_pending = sigpipe_pending();
    if (reader_gone(text, size)) take_back_sigpipe(pipe_only, was_pending);
    sigprocmask(SIG_SETMASK, &caller_mask, nullptr);
    errno = error;
}
