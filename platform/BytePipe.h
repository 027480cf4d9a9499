// The byte pipe at the bottom of every serial port: a real tty, a pty, a bench line and a test
// double all implement this one small interface. The serial API of Serial.h builds the controller's
// read and write time-out semantics on top of it, the same way for every pipe.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Types.h"

namespace qiv_platform {

/// The parity bit of each character.
enum class Parity : std::uint8_t { None, Odd, Even, Mark, Space };
/// The stop bits after each character (one and a half exist only for 5-bit characters).
enum class StopBits : std::uint8_t { One, OneAndHalf, Two };

/// The parity of a serial state record's parity code (0 none, 1 odd, 2 even, 3 mark, 4 space).
/// False for any other code.
bool ParityFromCode(std::uint8_t code, Parity& parity);
/// The serial state record's code of a parity.
std::uint8_t ParityCode(Parity parity);
/// The stop bits of a serial state record's code (0 one, 1 one and a half, 2 two). False for any
/// other code.
bool StopBitsFromCode(std::uint8_t code, StopBits& stopBits);
/// The serial state record's code of the stop bits.
std::uint8_t StopBitsCode(StopBits stopBits);

/// Line settings as the pipe sees them (a subset of CommState that changes what is on the wire).
struct LineConfig {
    std::uint32_t baudRate = 115200;  // bits per second, any rate
    std::uint8_t dataBits = 8;        // 5 to 8
    Parity parity = Parity::None;
    StopBits stopBits = StopBits::One;
    bool rtsCtsFlow = false;          // RTS/CTS hardware flow control
    bool xonXoff = false;             // XON/XOFF software flow control
    bool dtrOn = true;                // DTR raised
    bool rtsOn = true;                // RTS raised (without RTS/CTS flow control)

    /// Bits on the wire per character (start, data, parity, stop), in tenths of a bit.
    std::uint32_t TenthBitsPerChar() const;
    bool operator==(const LineConfig&) const = default;
};

/// The interface every serial byte pipe implements (see the top of this file).
class BytePipe {
public:
    virtual ~BytePipe() = default;

    /// Applies line settings. False with a platform error when the device refuses them.
    virtual bool Configure(const LineConfig& config, DWORD& error) = 0;
    /// The settings last applied, or read from the device.
    virtual LineConfig Config() const = 0;
    /// Writes up to n bytes, waiting no later than deadlineUs (clock time) for room. Returns the
    /// number written (possibly 0 at the deadline), or -1 with error set.
    virtual long Write(const std::uint8_t* data, std::size_t n, std::uint64_t deadlineUs, DWORD& error) = 0;
    /// Takes up to n bytes that have arrived, without waiting. Returns the count, or -1 with error.
    virtual long ReadAvailable(std::uint8_t* data, std::size_t n, DWORD& error) = 0;
    /// Waits until at least one byte can be read or the clock reaches deadlineUs. False with error
    /// set when the device failed; true otherwise (data or deadline).
    virtual bool WaitReadable(std::uint64_t deadlineUs, DWORD& error) = 0;

    /// What a timed read still waits for (see WaitForRead).
    struct ReadGoal {
        /// Bytes the read still takes before it is complete.
        std::size_t bytes = 1;
        /// The read ends once this passes after a byte without another one (0: no such limit)...
        std::uint64_t intervalUs = 0;
        /// ...and at this clock time in any case.
        std::uint64_t endUs = UINT64_MAX;
    };
    /// The wait of a timed read with no byte in hand to read: like WaitReadable, but a pipe that
    /// knows when the bytes on their way arrive may go on waiting through them as the read would,
    /// taking them one by one: up to the byte that completes goal.bytes, or the last byte that
    /// follows the one before it within goal.intervalUs and arrives by goal.endUs (the first one by
    /// deadlineUs). It then returns at that byte's arrival, which is where the read's own next
    /// wait would end, so the read comes out the same with one wait instead of one per byte. The
    /// default waits for one byte.
    virtual bool WaitForRead(std::uint64_t deadlineUs, const ReadGoal& goal, DWORD& error) {
        (void)goal;
        return WaitReadable(deadlineUs, error);
    }
    /// Clock time at which the next byte already on its way to the reader arrives, counting only
    /// bytes of the given values (empty: any byte); at most the current time when such a byte can be
    /// read now. UINT64_MAX when none is known to be on its way, as on a real device. A reader that
    /// does not move the clock itself waits for this time (a line reader: for the next line end).
    virtual std::uint64_t NextArrivalUs(std::string_view values) {
        (void)values;
        return UINT64_MAX;
    }
    /// Discards pending input and/or output.
    virtual void Purge(bool input, bool output) = 0;
    /// Puts the line into the break state or takes it out.
    virtual bool SetBreak(bool on, DWORD& error) = 0;
    /// What the pipe is, for traces and messages ("/dev/ttyUSB0", "bench:vesk/a").
    virtual std::string Describe() const = 0;
};

}  // namespace qiv_platform
