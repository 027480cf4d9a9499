// The dialler behind the platform's remote access and connection manager: one thread per call that
// talks AT to the modem on its serial port. It wakes the modem ("AT" until "OK"), sends the extra
// AT lines of the modem's configuration, dials ("ATD" and the number), and then watches the line:
// "CONNECT" is connected; "BUSY", "NO CARRIER", "NO DIALTONE", "NO ANSWER", "ERROR", silence past
// the time-out or a later loss of the carrier is disconnected. A hang-up escapes to command mode
// ("+++" framed by a second of silence on each side), sends "ATH", drops DTR and closes the port.
//
// On the real clock the thread runs freely and waits on the port in short slices. On a virtual
// clock only one thread may move time, so the dialler never does: it runs in turns, each started by
// a clock event on whichever thread is advancing the clock (the caller's poll sleeps, a test's
// Sleep), and ended when the dialler would wait again. While it waits for bytes its next turn is
// due right after the next pending clock event, so it sees a reply at the simulated time it arrives;
// calls from other threads (a status query, a hang-up) give it a turn at the next advance.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Types.h"

namespace qiv_platform {

/// Connection states of a call, numbered as the controller's remote access numbers them.
enum : DWORD {
    RASCS_OpenPort = 0,
    RASCS_PortOpened = 1,
    RASCS_ConnectDevice = 2,
    RASCS_DeviceConnected = 3,
    RASCS_AllDevicesConnected = 4,
    RASCS_Connected = 0x2000,
    RASCS_Disconnected = 0x2001,
};

/// Remote access results, numbered as the controller's remote access numbers them.
enum : DWORD {
    ERROR_PORT_ALREADY_OPEN = 602,
    ERROR_BUFFER_TOO_SMALL = 603,
    ERROR_DEVICE_DOES_NOT_EXIST = 608,
    ERROR_PORT_DISCONNECTED = 619,
    ERROR_CANNOT_FIND_PHONEBOOK_ENTRY = 623,
    ERROR_INVALID_SIZE = 632,
    ERROR_PORT_NOT_AVAILABLE = 633,
    ERROR_FROM_DEVICE = 651,
    ERROR_LINE_BUSY = 676,
    ERROR_NO_ANSWER = 678,
    ERROR_NO_CARRIER = 679,
    ERROR_NO_DIALTONE = 680,
    ERROR_PORT_OR_DEVICE = 692,
};

/// What one line of a modem's reply is.
enum class ModemReply { Other, Ok, Connect, Busy, NoCarrier, NoDialtone, NoAnswer, Error };

/// Classifies one reply line (without its line end, blanks around it ignored): the verbose result
/// codes ("OK", "CONNECT" with or without a rate after it, "BUSY", "NO CARRIER", "NO DIALTONE",
/// "NO ANSWER", "ERROR", "+CME ERROR: ..."), and their numeric forms ("0" ... "8"). Anything else
/// (an echo, an information line) is Other.
ModemReply ClassifyModemLine(std::string_view line);

/// Splits what a modem sends into lines at carriage returns and line feeds, empty lines dropped. A
/// line longer than kMaxLine is cut there; at most kMaxLines lines wait to be taken (older ones go).
class ModemLineReader {
public:
    static constexpr std::size_t kMaxLine = 256;
    static constexpr std::size_t kMaxLines = 64;
    /// Adds received bytes.
    void Feed(const char* data, std::size_t n);
    /// Takes the oldest complete line; false when there is none.
    bool Next(std::string& line);
    /// Forgets everything not yet taken (the partial line too).
    void Clear();

private:
    std::string m_partial;
    std::vector<std::string> m_lines;
};

/// True when every character of number is one a modem dials: digits, "*", "#", "+", ",", "W",
/// "P", "T" (either case), blank and "-"; and it holds at least one digit, "*" or "#".
bool IsDialableNumber(std::u16string_view number);

/// One call to make.
struct DialRequest {
    /// The device's name, reported in the call's status.
    std::string deviceName;
    /// The modem's port, open; the call owns it from now on and closes it. portName is what it was
    /// opened by ("COM3:").
    HANDLE port = nullptr;
    std::string portName;
    /// Port speed and framing (parity and stop-bit codes as in devcfg::Settings).
    std::uint32_t speed = 115200;
    std::uint8_t dataBits = 8;
    std::uint8_t parity = 0;
    std::uint8_t stopBits = 0;
    /// Lines sent after the modem answered "AT" and before dialling ("AT" put in front of a line that
    /// does not start with it).
    std::vector<std::string> initLines;
    /// The number, as written after "ATD".
    std::string number;
    /// Window the call's state changes are posted to (message, wParam state, lParam error); none: no
    /// events.
    HWND notify = nullptr;
    std::uint32_t message = 0;
};

/// A call in progress or over, run by a thread of its own. Thread-safe.
class DialSession {
public:
    /// Starts the call on the clock in force. Never null.
    static std::shared_ptr<DialSession> Start(DialRequest request);
    /// Ends the thread (as Abort) if the call is still running.
    ~DialSession();
    DialSession(const DialSession&) = delete;
    DialSession& operator=(const DialSession&) = delete;

    /// The connection state (RASCS_...) and, once disconnected, why (0 after a hang-up).
    DWORD State() const;
    DWORD Error() const;
    const std::string& DeviceName() const { return m_request.deviceName; }
    /// True once the call has been connected at some time.
    bool WasConnected() const;
    /// Asks for the hang-up and returns at once; the call ends when the modem is hung up.
    void HangUp();
    /// True once hang-up was asked for.
    bool HangUpRequested() const;
    /// True once the call is over for good: hung up, its port closed, its thread done.
    bool Ended() const;
    /// Lets the call look at the line and its requests again soon (at the next advance of a virtual
    /// clock; at once on the real clock).
    void Poke();
    /// Ends the call at once without another byte to the modem (its port is closed), and waits for
    /// its thread. For the end of a process or test.
    void Abort();

    struct Impl;

private:
    explicit DialSession(DialRequest request);
    DialRequest m_request;
    std::shared_ptr<Impl> m_impl;
};

/// How a call run by RunDialHere ended.
struct DialOutcome {
    /// It was connected (and then hung up at once).
    bool connected = false;
    /// Why it was disconnected (0: hung up after it connected).
    DWORD error = 0;
};

/// Runs a call on the calling thread, step for step as a call of DialSession::Start runs, hangs it
/// up as soon as it is connected, and returns once its port is closed. On a virtual clock the
/// calling thread moves the time itself, so no other thread may move it meanwhile. For running many
/// calls in a row without a thread each (the fuzz target of the modem's replies).
DialOutcome RunDialHere(DialRequest request);

/// Aborts every call still running and waits for their threads (tests, the end of a host's job). A
/// call on a virtual clock must not outlive the clock: abort it before the clock goes.
void AbortAllDialSessions();
/// Number of calls whose thread still runs.
std::size_t LiveDialSessions();
/// Waits until no call that is being hung up holds the port named portName, or limitMs have passed
/// (on the clock in force; a virtual clock moves in 10 ms steps). True when none holds it any more.
/// A new call on the port of one being hung up waits for it: the modem must be on hook first.
bool WaitForHangUpOnPort(const std::string& portName, std::uint32_t limitMs);
/// Waits until no call's thread runs or limitMs have passed (on a virtual clock: moves time in 10 ms
/// steps, giving the calls their turns). True when none runs any more.
bool WaitForDialSessions(std::uint32_t limitMs);

}  // namespace qiv_platform
