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
/// fDtrControl: DTR held low, held high, or used for handshaking.
enum : std::uint8_t { DTR_CONTROL_DISABLE = 0, DTR_CONTROL_ENABLE = 1, DTR_CONTROL_HANDSHAKE = 2 };
/// fRtsControl: RTS held low, held high, RTS/CTS handshaking, or toggled around a write.
enum : std::uint8_t { RTS_CONTROL_DISABLE = 0, RTS_CONTROL_ENABLE = 1, RTS_CONTROL_HANDSHAKE = 2, RTS_CONTROL_TOGGLE = 3 };
/// Parity codes.
enum : std::uint8_t { NOPARITY = 0, ODDPARITY = 1, EVENPARITY = 2, MARKPARITY = 3, SPACEPARITY = 4 };
/// Stop-bit codes: one, one and a half, two.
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
/// totals 0 returns at once with what has arrived; interval and multiplier MAXDWORD with a constant
/// between 0 and MAXDWORD wait up to the constant for the first byte, then return at once with what
/// has arrived. A write gives up after multiplier x bytes + constant (no limit when both are 0).
struct CommTimeouts {
    std::uint32_t ReadIntervalTimeout = 0;
    std::uint32_t ReadTotalTimeoutMultiplier = 0;
    std::uint32_t ReadTotalTimeoutConstant = 0;
    std::uint32_t WriteTotalTimeoutMultiplier = 0;
    std::uint32_t WriteTotalTimeoutConstant = 0;
    bool operator==(const CommTimeouts&) const = default;
};
/// The largest 32-bit value (the read interval that makes a read return at once, see CommTimeouts).
inline constexpr std::uint32_t MAXDWORD = 0xFFFFFFFFu;

/// PurgeComm flags: either RX flag discards pending input, either TX flag pending output.
enum : std::uint32_t { PURGE_TXABORT = 0x1, PURGE_RXABORT = 0x2, PURGE_TXCLEAR = 0x4, PURGE_RXCLEAR = 0x8 };
/// EscapeCommFunction codes (SETXON and SETXOFF are accepted and do nothing).
enum : std::uint32_t { SETXOFF = 1, SETXON = 2, SETRTS = 3, CLRRTS = 4, SETDTR = 5, CLRDTR = 6, SETBREAK = 8, CLRBREAK = 9 };

/// Opens a serial port for reading and writing, unshared, existing devices only. The name is a
/// controller port name "COM%d:" (resolved by the port map) or a device path. A port already open
/// through this layer fails with ERROR_SHARING_VIOLATION. Returns INVALID_HANDLE_VALUE on failure.
HANDLE OpenComm(const std::string& name);
/// Wraps a pipe made elsewhere (a bench line, a test double) in a port handle.
HANDLE OpenCommOnPipe(std::unique_ptr<BytePipe> pipe, const std::string& name);
/// True when h is a port handle that is open now.
bool IsCommHandle(HANDLE h);

/// The line state record last set on the port. False with ERROR_INVALID_HANDLE or
/// ERROR_INVALID_PARAMETER (null record).
bool GetCommState(HANDLE h, CommState* state);
/// Applies a line state record to the device and keeps it. Refused with ERROR_INVALID_PARAMETER
/// for rate 0, data bits outside 5-8 or an unknown parity or stop-bit code; a device that refuses
/// the settings gives its own error, and the previous record stays.
bool SetCommState(HANDLE h, const CommState* state);
/// The port's time-out record. False for an invalid handle or a null record.
bool GetCommTimeouts(HANDLE h, CommTimeouts* timeouts);
/// Sets the port's time-out record (any values are taken). False for an invalid handle or a null record.
bool SetCommTimeouts(HANDLE h, const CommTimeouts* timeouts);
/// Reads under the port's time-outs; *got is the number of bytes read (0 at a time-out is success).
/// A device failure returns false with its error; *got still counts the bytes read before it. On a
/// virtual clock a read without any time-out that nothing can ever answer fails with ERROR_TIMEOUT
/// (on a real port it would wait for ever).
bool ReadFile(HANDLE h, void* buffer, DWORD size, DWORD* got);
/// Writes under the port's time-outs; *written may be short when the write time-out ran out.
bool WriteFile(HANDLE h, const void* data, DWORD size, DWORD* written);
/// Discards pending input and/or output as the PURGE_* flags say. False only for an invalid handle.
bool PurgeComm(HANDLE h, std::uint32_t flags);
/// Sets or clears break, DTR or RTS (one of the codes above). False with the device's error when
/// it refuses, ERROR_INVALID_PARAMETER for an unknown code.
bool EscapeCommFunction(HANDLE h, std::uint32_t function);
/// Closes a port handle (false with ERROR_INVALID_HANDLE for anything else).
bool CloseHandle(HANDLE h);
/// The name the port was opened with ("COM1:") and what is behind it ("/dev/pts/3").
std::string DescribeComm(HANDLE h);
/// True when the port's line is in the break state now.
bool IsCommInBreak(HANDLE h);
/// When the next byte on its way to the port arrives, counting only bytes of the given values (empty:
/// any), on the clock in force (see BytePipe::NextArrivalUs); UINT64_MAX for an invalid handle or
/// when none is known to be coming.
std::uint64_t NextCommArrivalUs(HANDLE h, std::string_view values = {});

}  // namespace qiv_platform
