// Ctrl-C for the jobs that change the receiver (those that open a daisy chain): the first press asks
// the job to stop at its next step and set the receiver back (close the chain, restore the ports);
// a second press ends the process at once, saying how to bring the receiver back by hand.
#pragma once
#include <string>

namespace periphery_cli {

/// The exit status of a job stopped by Ctrl-C.
inline constexpr int kInterruptedStatus = 130;

/// While it lives, SIGINT is handled as above; the handler in force before is put back at the end.
class InterruptScope {
public:
    /// firstNote: printed on standard error at the first Ctrl-C; secondHint: printed when a second
    /// one ends the process.
    InterruptScope(const std::string& firstNote, const std::string& secondHint);
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

    /// Replaces the text printed when a second Ctrl-C ends the process.
    void SetSecondHint(const std::string& hint);
    /// True once Ctrl-C was pressed while a scope was alive.
    static bool Requested();
    /// Does what the first Ctrl-C does, without the note (for a job that must stop for the same
    /// reasons, and for tests).
    static void Request();
};

/// For a job whose library call opens and closes the daisy chain by itself (the radios, the GSM
/// dial through a radio unit, the sensor's one-shot jobs): a first Ctrl-C lets the call run to its
/// end, so that the chain is closed and the ports restored, and the job then ends with
/// kInterruptedStatus; a second one quits at once with the way back through SLAVE.
class ChainCallInterrupt : public InterruptScope {
public:
    ChainCallInterrupt(const std::string& job, const std::string& slave)
        : InterruptScope("interrupted: " + job + " finishes its exchange and closes the daisy chain",
                         "the daisy chain may still be open: bring the receiver back with `periphery daisy " +
                             (slave.empty() ? std::string("SLAVE") : slave) + " --close`") {}
};

}  // namespace periphery_cli
