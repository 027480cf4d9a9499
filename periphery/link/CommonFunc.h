// CCommonFunc: the one object through which the library talks to a serial port. It opens or adopts a
// controller port, applies line settings and time-outs, writes commands, reads replies under time
// limits, runs the command-reply exchange, and shows numbered warnings. It is also the base of the
// two receiver command layers (CVeskCommonFunc, CNovatelCommonFunc). It holds no port handle: every
// I/O operation takes the handle first, so one command object serves whatever handle its owner uses.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "periphery/link/PeripheryTypes.h"
#include "platform/Serial.h"
#include "qivutils/QivString.h"

class CCRC16;

/// Millisecond deadline on the tick counter. Elapsed time is taken as now - start, so the timer
/// keeps working across the 32-bit wrap of the tick count.
class CTickTimer {
public:
    /// Starts a timer of ms milliseconds (negative becomes 0).
    void Start(int ms);
    /// Milliseconds left; 0 once expired.
    std::uint32_t Remaining() const;
    /// True once the duration has passed since the start.
    bool Expired() const;
    /// Starts again from now with the same duration.
    void Restart();

    /// Tick count at the start, tick count at the end (wraps with the tick count), duration in ms.
    std::uint32_t m_start = 0;
    std::uint32_t m_end = 0;
    std::uint32_t m_duration = 0;
};

/// Shows a platform error text when the command object has no notify window.
class CErrorSink {
public:
    /// Shows text in a message box captioned "Error", owned by no window.
    void Show(const qiv_text::CQivStringT<unsigned short>& text);
};

/// The serial link and the base of the receiver command layers (see the top of this file).
class CCommonFunc {
public:
    using CStringA = qiv_text::CQivStringT<char>;

    /// A command object whose warnings and errors go to notifyWnd (null: none). It takes the byte
    /// trace switch from the debug settings and registers the warning catalogue.
    explicit CCommonFunc(HWND notifyWnd = nullptr);
    /// Frees the CRC object; no port is touched.
    virtual ~CCommonFunc();
    /// A copy has the same settings and window but its own (lazily created) error sink and CRC object.
    CCommonFunc(const CCommonFunc& other);
    CCommonFunc& operator=(const CCommonFunc& other);

    // Receiver operations, implemented by each command language.
    /// The command language of this object.
    virtual EReceiverLanguage GetReceiverLanguage() = 0;
    /// True when the receiver answers.
    virtual bool TestReceiver(HANDLE port) = 0;
    /// Switches the receiver's power outputs.
    virtual bool SetPowerState(HANDLE port, int count, bool first, bool second, bool third) = 0;
    /// Switches off the receiver's NTRIP client and the modem on modemPort.
    virtual bool TurnNtripGsmOff(HANDLE port, const char* modemPort) = 0;
    /// Stops the receiver's messages on the controller's port.
    virtual void StopMessaging(HANDLE port) = 0;
    /// Receiver port name of a port code.
    virtual void ConvertPorts(int code, CStringA& name) = 0;
    /// The receiver port the controller is on.
    virtual bool GetMasterPort(HANDLE port, CStringA& name) = 0;
    /// Sets a port's input mode; only mode 0 (command mode) can be set.
    virtual bool SetPortInputMode(HANDLE port, const char* portName, int mode) = 0;
    /// Reads a port's input mode: 0 command mode, -1 any other.
    virtual bool GetPortInputMode(HANDLE port, const char* portName, int& mode) = 0;
    /// Reads a port's baud rate into rate (unchanged on failure).
    virtual bool GetPortRate(HANDLE port, const char* portName, unsigned long& rate) = 0;
    /// Sets a port's baud rate; true when the receiver acknowledged the command.
    virtual bool SetPortRate(HANDLE port, const char* portName, unsigned long rate) = 0;

    // Port handling.
    /// Opens "COM%d:" (portNumber, or settings->ComPort when 0) with the settings (115200 8N1 when
    /// null) and the library's time-outs. Returns the handle, or INVALID_HANDLE_VALUE with a log line
    /// and a warning (19643 when it cannot be opened, 19640 when the time-outs are refused).
    HANDLE InitPort(const CommSettings* settings, int portNumber = 0);
    /// Applies settings to a port opened elsewhere, saving its previous line settings and time-outs
    /// (once per handle: adopting the same handle again before ClosePort keeps the first save).
    bool InitOpenPort(HANDLE port, const CommSettings* settings);
    /// Puts the library's own time-outs back on a port (as InitPort and InitOpenPort set them:
    /// read interval 50 ms, 1 ms per byte plus 300 ms in all; writes 1 ms per byte plus 100 ms),
    /// e.g. after a chain open whose timed reads left their short windows on it.
    bool RestorePortTimeouts(HANDLE port);
    /// Closes an owned port (break first), or gives an adopted one back the settings saved from it.
    void ClosePort(HANDLE port);
    /// Whether ClosePort closes the port (owned, the default) or only gives it back its saved settings.
    void SetOwnsPort(bool owns) { m_bOwnsPort = owns; }
    bool OwnsPort() const { return m_bOwnsPort; }
    /// The host's window: the owner of the warning and error popups, and where the setup classes
    /// send their status texts and progress (null: none).
    HWND GetNotifyWnd() const { return m_hNotifyWnd; }
    void SetNotifyWnd(HWND wnd) { m_hNotifyWnd = wnd; }
    /// With quiet on, a ReceiveCmd whose first read brings nothing is no failure and is not logged.
    void SetQuietEmptyRead(bool quiet) { m_bQuietEmptyRead = quiet; }
    /// Turns terminator mode on with the given character; returns the previous terminator.
    char SetReplyTerminator(char terminator);
    /// Turns terminator mode off; returns the terminator.
    char ClearReplyTerminator();
    /// Whether terminator mode is on, and its character (with CR, a LF also ends a line).
    bool IsTerminatorMode() const { return m_bTerminatorMode; }
    char GetReplyTerminator() const { return m_cTerminator; }

    // Writing.
    /// Writes length bytes of data, in as many writes as the port needs. False for an invalid port
    /// or length, and when a write fails or writes nothing (logged).
    bool SendCmd(HANDLE port, const char* data, int length);
    /// Writes length bytes starting at the byte.
    bool SendCmd(HANDLE port, char byte, int length);

    // Reading.
    /// Plain reads under the port's current time-outs until one brings nothing, the buffer is full
    /// or (terminator mode) a line end came; the buffer stays NUL-terminated, and in terminator mode
    /// it is cut to its first line. False when the port fails (warning 19644), when the first read
    /// brings nothing (unless quiet, see SetQuietEmptyRead), and in terminator mode without a whole line.
    bool ReceiveCmd(HANDLE port, char* buffer, int size);
    /// Read under the library's own limits: reads until a read of 200 ms brings nothing, 1200 ms in all,
    /// the buffer is full or (terminator mode) a line end came, then cuts a terminator-mode reply to
    /// its first line. A quiet line is no failure; false when the port fails or, in terminator mode,
    /// no whole line came.
    bool ReceiveCmdTimed(HANDLE port, char* buffer, int size);
    /// As above; count returns the bytes kept. A negative count on entry shortens the window to 1000 ms.
    bool ReceiveCmdTimed(HANDLE port, char* buffer, int size, int& count);
    /// One read of up to size bytes that lasts at most the timer's remaining time. Returns the bytes
    /// read (0 when the timer has run out or nothing came), -1 on failure or bad arguments.
    int ReceiveFast(HANDLE port, char* buffer, int size, int* got, CTickTimer* timer);
    /// Reads until size bytes have come (no NUL reserve); count says how many arrived. Five empty
    /// reads, 50 ms apart, end it early (logged) and it still returns true; false only when the port
    /// fails (warning 19644).
    bool ReceiveCmdInTransfer(HANDLE port, char* buffer, int size, int& count);
    /// One raw read of up to n bytes; false (logged) when it fails or brings nothing.
    bool ReceiveBytes(HANDLE port, unsigned char* buffer, int n);

    // Exchange and reporting.
    /// What an exchange expects of the receiver, by name; call sites read
    /// `{.reportNoReply = true, .reply = "TEST"}`.
    struct Expect {
        /// No answer at all fails the exchange, logged as the caller followed by "ReceiveCmd failed.".
        bool reportNoReply = false;
        /// A failed exchange shows warning 19627.
        bool warn = false;
        /// Text the reply must contain; null: any reply (or none) will do.
        const char* reply = nullptr;
        /// Milliseconds to wait after sending, before reading.
        int delayMs = 0;
    };
    /// The command-reply exchange used by every receiver command: discards waiting input, sends
    /// command (a failed write logs caller and shows warning 19627), waits delayMs, collects the reply
    /// over several reads, and checks it as reportNoReply, warn and expected say (the fields of
    /// Expect). On success the input is discarded again. reply holds what came, also on failure.
    bool SendReceive(HANDLE port, CStringA& command, CStringA& reply, CStringA caller, bool reportNoReply,
                     bool warn, const char* expected = nullptr, int delayMs = 0);
    /// Popup of a catalogue warning text ("Warning N" for an id it lacks), translated, with the
    /// caption "Warning".
    void ShowWarning(int id);
    /// Popup of a platform error code's system text with the caption "Error": owned by the notify
    /// window (and followed by a one-second pause), or through the error sink when there is none.
    void ShowError(unsigned code);
    /// Makes the CRC-16 object on first use.
    void InitCRC();
    /// The CRC-16 of length bytes of data, continued from seed (seed itself when no CRC object could
    /// be made).
    unsigned short ComputeCRC(unsigned short seed, const void* data, int length);
    /// Appends the receiver's command checksum ("@", two hex digits, CR, LF, NUL) to a command of
    /// length bytes; the buffer must hold length + 6 bytes.
    static void AppendVeskChecksum(char* buffer, int length);

protected:
    /// The exchange with its expectations named: caller is the name for the log.
    bool SendReceive(HANDLE port, const CStringA& command, CStringA& reply, const char* caller, const Expect& expect);
    /// Builds the line state record from CommSettings.
    void BuildLineSettings(const CommSettings* settings);
    /// Cuts a terminator-mode reply to its first line; false when no complete line arrived.
    bool CutAtTerminator(char* buffer, int& count) const;
    bool IsTerminator(char c) const;
    /// True when the n bytes of chunk, read after others, complete a line: a line end after text.
    /// text says whether text has arrived before (and is set when the chunk brings some).
    bool EndsLine(const char* chunk, int n, bool& text) const;
    /// The timed read without the terminator cut: the bytes as they came, count set to how many.
    /// False only when the port failed.
    bool ReadTimedRaw(HANDLE port, char* buffer, int size, int& count);
    /// The further reads of the exchange in terminator mode; see SendReceive.
    bool CollectLines(HANDLE port, std::vector<char>& buffer, CStringA& reply);

    bool m_bTrace = false;
    qiv_platform::CommState m_dcb;
    qiv_platform::CommState m_savedDcb;
    qiv_platform::CommTimeouts m_timeouts;
    qiv_platform::CommTimeouts m_savedTimeouts;
    bool m_bSettingsSaved = false;
    HANDLE m_hSavedPort = INVALID_HANDLE_VALUE;  // the adopted port the saved settings came from
    bool m_bQuietEmptyRead = false;
    std::unique_ptr<CErrorSink> m_pErrorSink;
    bool m_bTerminatorMode = false;
    char m_cTerminator = 13;
    HWND m_hNotifyWnd = nullptr;
    bool m_bOwnsPort = true;
    CCRC16* m_pCRC = nullptr;
};

/// The command object of a receiver language: CVeskCommonFunc for 0, CNovatelCommonFunc for 1, null
/// (with a log line) for anything else. The caller owns the object.
CCommonFunc* CreateCommonFunc(int language, HWND notifyWnd);
