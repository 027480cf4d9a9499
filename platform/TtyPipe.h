// A byte pipe on a real terminal device: USB-serial adapters, Bluetooth RFCOMM ports, ptys.
// Waits are poll() in real time. With a virtual clock installed, a wait that runs out moves the
// virtual clock to its deadline, so time-outs still end. A device that hangs up (a pty whose master
// closed, an adapter pulled out) fails every later read and write with ERROR_IO_DEVICE. Closing
// restores the device's settings from before the open, an arbitrary rate included. A pty ignores
// the character size and parity enable it is given and always reports 8 bits without parity.
#pragma once
#include <memory>
#include <string>

#include "platform/BytePipe.h"

namespace qiv_platform {

/// The byte pipe of one open terminal device.
class TtyPipe final : public BytePipe {
public:
    /// Opens the device read/write, non-blocking, without becoming its controlling terminal, takes it
    /// exclusively (an flock lock and the terminal's exclusive mode, both released at close) and puts
    /// it in raw mode. Null with error set on failure; ERROR_SHARING_VIOLATION when another open
    /// holds the lock.
    static std::unique_ptr<TtyPipe> Open(const std::string& path, DWORD& error);
    /// Gives the device back its settings from before the open, drops the exclusive mode and closes it.
    ~TtyPipe() override;

    /// Raw mode with the given framing, flow control and modem lines; a standard rate through termios,
    /// any other through the arbitrary-rate interface. ERROR_INVALID_PARAMETER for rate 0, data bits
    /// outside 5-8 or an unknown parity or stop-bit value; one and a half stop bits set the same
    /// flag as two (the line takes it as one and a half only with 5-bit characters).
    bool Configure(const LineConfig& config, DWORD& error) override;
    /// The settings last applied, or read from the device at the open.
    LineConfig Config() const override { return m_config; }
    /// Writes what the device takes, polling for room until deadlineUs; returns the count written
    /// (-1 only when nothing was written before an error).
    long Write(const std::uint8_t* data, std::size_t n, std::uint64_t deadlineUs, DWORD& error) override;
    /// Reads what is buffered without waiting; -1 with ERROR_IO_DEVICE once the device has hung up
    /// and its buffered bytes are taken.
    long ReadAvailable(std::uint8_t* data, std::size_t n, DWORD& error) override;
    /// poll() for input until deadlineUs (see the top of this file for the virtual clock).
    bool WaitReadable(std::uint64_t deadlineUs, DWORD& error) override;
    /// Flushes the device's input and/or output queue.
    void Purge(bool input, bool output) override;
    /// Sets or clears the break state (a device without one, such as a pty, is no error).
    bool SetBreak(bool on, DWORD& error) override;
    /// The device path.
    std::string Describe() const override { return m_path; }
    /// The open file descriptor.
    int Fd() const { return m_fd; }

private:
    TtyPipe(int fd, std::string path);
    bool WaitFor(short events, std::uint64_t deadlineUs, DWORD& error);

    int m_fd;
    std::string m_path;
    LineConfig m_config;
    bool m_haveOriginal = false;
    unsigned char m_original[256] = {};  // the device's termios before we opened it, restored at close
    std::uint32_t m_originalArbitraryBaud = 0;  // its rate, when termios cannot express it
    bool m_hungUp = false;                      // the device hung up; reads now fail
};

/// Sets any baud rate on a tty through the kernel's arbitrary-rate interface. 0 or errno.
int SetTtyArbitraryBaud(int fd, std::uint32_t baud);
/// Reads the tty's output rate through the same interface; 0 when unknown.
std::uint32_t GetTtyArbitraryBaud(int fd);

}  // namespace qiv_platform
