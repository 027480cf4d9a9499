/*
 * Turns a first Ctrl-C into a flag for the job to poll and a second one into an immediate exit.
 * InterruptScope fills fixed buffers before it installs OnSigInt, so the handler has its text
 * ready without allocating. This state is shared by the whole process, so scopes must not overlap.
 */
#include "cli/Interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace periphery_cli {

namespace {

// The handler may only use what is safe in a signal: these fixed buffers, write and _exit.
constexpr std::size_t kTextSize = 512;
char g_firstNote[kTextSize];
std::atomic<std::size_t> g_firstLength{0};
char g_secondHint[kTextSize];
std::atomic<std::size_t> g_secondLength{0};
std::atomic<bool> g_requested{false};
struct sigaction g_previous {};
bool g_havePrevious = false;

// The length is zero while the bytes change, so a signal during the copy prints nothing instead of
// a mixture. Text beyond kTextSize is cut.
void Copy(char* into, std::atomic<std::size_t>& length, const std::string& text) {
    length = 0;
    const std::size_t n = std::min(text.size(), kTextSize);
    std::memcpy(into, text.data(), n);
    length = n;
}

void Say(const char* text, std::size_t n) {
    while (n > 0) {
        // A write may take only part of the text, so the rest is sent again.
        const ssize_t w = ::write(STDERR_FILENO, text, n);
        if (w <= 0) return;
        text += w;
        n -= static_cast<std::size_t>(w);
    }
}

extern "C" void OnSigInt(int) {
    // A stop set through Request counts too: the next Ctrl-C then quits.
    if (g_requested.exchange(true)) {
        Say(g_secondHint, g_secondLength);
        ::_exit(kInterruptedStatus);
    }
    Say(g_firstNote, g_firstLength);
}

}  // namespace

InterruptScope::InterruptScope(const std::string& firstNote, const std::string& secondHint) {
    g_requested = false;
    Copy(g_firstNote, g_firstLength, "\nperiphery: " + firstNote + " (Ctrl-C again to quit at once)\n");
    SetSecondHint(secondHint);
    struct sigaction sa {};
    sa.sa_handler = OnSigInt;
    sigemptyset(&sa.sa_mask);
    g_havePrevious = ::sigaction(SIGINT, &sa, &g_previous) == 0;
}

InterruptScope::~InterruptScope() {
    if (g_havePrevious) ::sigaction(SIGINT, &g_previous, nullptr);
    g_havePrevious = false;
    g_requested = false;
}

void InterruptScope::SetSecondHint(const std::string& hint) {
    Copy(g_secondHint, g_secondLength, "\nperiphery: stopped at once; " + hint + "\n");
}

bool InterruptScope::Requested() { return g_requested; }

void InterruptScope::Request() { g_requested = true; }

}  // namespace periphery_cli
