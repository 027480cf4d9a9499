// The bench tools serve their pty until SIGINT, SIGTERM or SIGHUP, whatever their standard input is
// (closed, a terminal, /dev/null), so that a script can run them in the background. The handler
// only writes a byte into a pipe; the tool's main loop polls the pipe's other end.
#pragma once
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace sim_tools {

inline int g_signalPipe[2] = {-1, -1};

extern "C" inline void OnStopSignal(int) {
    const char byte = 1;
    const int saved = errno;
    if (write(g_signalPipe[1], &byte, 1) < 0) {
        // nothing to do from a signal handler
    }
    errno = saved;
}

/// Installs the stop signals' handler (and ignores SIGPIPE); false, with a message naming the
/// tool, when the pipe cannot be made.
inline bool CatchStopSignals(const char* tool) {
    if (pipe(g_signalPipe) != 0) {
        std::fprintf(stderr, "%s: pipe: cannot make the signal pipe\n", tool);
        return false;
    }
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return true;
}

/// The descriptor that becomes readable once a stop signal came.
inline int StopSignalFd() { return g_signalPipe[0]; }

}  // namespace sim_tools
