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

class TtyPipe final : public BytePipe {
public:
    /// Opens the device read/write, non-blocking, without becoming its controlling terminal, takes it
    /// exclusively (an flock lock and the terminal's exclusive mode, both released at close) and puts
    /// it in raw mode. Null with error set on failure; ERROR_SHARING_VIOLATION when another open
    /// holds the lock.
    static std::unique_ptr<TtyPipe> Open(const std::string& path, DWORD& error);
    ~TtyPipe() override;

    bool Configure(const LineConfig& config, DWORD& error) override;
    LineConfig Config() const override { return m_config; }
    long Write(const std::uint8_t* data, std::size_t n, std::uint64_t deadlineUs, DWORD& error) override;
    long ReadAvailable(std::uint8_t* data, std::size_t n, DWORD& error) override;
    bool WaitReadable(std::uint64_t deadlineUs, DWORD& error) override;
    void Purge(bool input, bool output) override;
    bool SetBreak(bool on, DWORD& error) override;
    std::string Describe() const override { return m_path; }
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
