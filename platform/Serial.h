// The controller's serial API on Linux: ports are opened by their controller name "COM%d:" (mapped to
// a device or a bench line by PortMap.h) or by a device path, and read and written under the
// controller's time-out rules. Every function sets the calling thread's last error on failure.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/BytePipe.h"
#include "platform/Types.h"

namespace qiv_platform {

// Control values of the line state record.
enum : std::uint8_t { DTR_CONTROL_DISABLE = 0, DTR_CONTROL_ENABLE = 1, DTR_CONTROL_HANDSHAKE = 2 };
enum : std::uint8_t { RTS_CONTROL_DISABLE = 0, RTS_CONTROL_ENABLE = 1, RTS_CONTROL_HANDSHAKE = 2, RTS_CONTROL_TOGGLE = 3 };
enum : std::uint8_t { NOPARITY = 0, ODDPARITY = 1, EVENPARITY = 2, MARKPARITY = 3, SPACEPARITY = 4 };
enum : std::uint8_t { ONESTOPBIT = 0, ONE5STOPBITS = 1, TWOSTOPBITS = 2 };

/// The serial line state record, field for field as the library fills it.
struct CommState {
    std::uint32_t DCBlength = sizeof(CommState);
    std::uint32_t BaudRate = 9600;
    bool fBinary = true;
    bool fParity = false;
    bool fOutxCtsFlow = false;
    bool fOutxDsrFlow = false;
    std::uint8_t fDtrControl = DTR_CONTROL_ENABLE;
    bool fDsrSensitivity = false;
    bool fTXContinueOnXoff = false;
    bool fOutX = false;
    bool fInX = false;
    bool fErrorChar = false;
    bool fNull = false;
    std::uint8_t fRtsControl = RTS_CONTROL_ENABLE;
    bool fAbortOnError = false;
    std::uint16_t XonLim = 2048;
    std::uint16_t XoffLim = 512;
    std::uint8_t ByteSize = 8;
    std::uint8_t Parity = NOPARITY;
    std::uint8_t StopBits = ONESTOPBIT;
    char XonChar = 17;
    char XoffChar = 19;
    char ErrorChar = 0;
    char EofChar = 0;
    char EvtChar = 0;
    bool operator==(const CommState&) const = default;
};

/// The serial time-out record, in milliseconds. A read returns when its buffer is full, when the
/// total time (multiplier x bytes asked + constant; no limit when both are 0) has passed, or when
/// more than the interval passed between two bytes after the first. Interval MAXDWORD with both
/// totals 0 returns at once with what has arrived. A write gives up after multiplier x bytes +
/// constant (no limit when both are 0).
struct CommTimeouts {
    std::uint32_t ReadIntervalTimeout = 0;
    std::uint32_t ReadTotalTimeoutMultiplier = 0;
    std::uint32_t ReadTotalTimeoutConstant = 0;
    std::uint32_t WriteTotalTimeoutMultiplier = 0;
    std::uint32_t WriteTotalTimeoutConstant = 0;
    bool operator==(const CommTimeouts&) const = default;
};
inline constexpr std::uint32_t MAXDWORD = 0xFFFFFFFFu;

// PurgeComm flags.
enum : std::uint32_t { PURGE_TXABORT = 0x1, PURGE_RXABORT = 0x2, PURGE_TXCLEAR = 0x4, PURGE_RXCLEAR = 0x8 };
// EscapeCommFunction codes.
enum : std::uint32_t { SETXOFF = 1, SETXON = 2, SETRTS = 3, CLRRTS = 4, SETDTR = 5, CLRDTR = 6, SETBREAK = 8, CLRBREAK = 9 };

/// Opens a serial port for reading and writing, unshared, existing devices only. The name is a
/// controller port name "COM%d:" (resolved by the port map) or a device path. A port already open
/// through this layer fails with ERROR_SHARING_VIOLATION. Returns INVALID_HANDLE_VALUE on failure.
HANDLE OpenComm(const std::string& name);
/// Wraps a pipe made elsewhere (a bench line, a test double) in a port handle.
HANDLE OpenCommOnPipe(std::unique_ptr<BytePipe> pipe, const std::string& name);
/// True when h is a port handle that is open now.
bool IsCommHandle(HANDLE h);

bool GetCommState(HANDLE h, CommState* state);
bool SetCommState(HANDLE h, const CommState* state);
bool GetCommTimeouts(HANDLE h, CommTimeouts* timeouts);
bool SetCommTimeouts(HANDLE h, const CommTimeouts* timeouts);
/// Reads under the port's time-outs; *got is the number of bytes read (0 at a time-out is success).
/// A device failure returns false with its error; *got still counts the bytes read before it. On a
/// virtual clock a read without any time-out that nothing can ever answer fails with ERROR_TIMEOUT
/// (on a real port it would wait for ever).
bool ReadFile(HANDLE h, void* buffer, DWORD size, DWORD* got);
/// Writes under the port's time-outs; *written may be short when the write time-out ran out.
bool WriteFile(HANDLE h, const void* data, DWORD size, DWORD* written);
bool PurgeComm(HANDLE h, std::uint32_t flags);
bool EscapeCommFunction(HANDLE h, std::uint32_t function);
/// Closes a port handle (false with ERROR_INVALID_HANDLE for anything else).
bool CloseHandle(HANDLE h);
/// The name the port was opened with ("COM1:") and what is behind it ("/dev/pts/3").
std::string DescribeComm(HANDLE h);
/// True when the port's line is in the break state now.
bool IsCommInBreak(HANDLE h);

}  // namespace qiv_platform
