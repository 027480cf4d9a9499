#include "platform/TtyPipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/Clock.h"

namespace qiv_platform {

static_assert(sizeof(termios) <= 256, "termios save area too small");

namespace {

speed_t StandardSpeed(std::uint32_t baud) {
    switch (baud) {
        case 50: return B50; case 75: return B75; case 110: return B110; case 134: return B134;
        case 150: return B150; case 200: return B200; case 300: return B300; case 600: return B600;
        case 1200: return B1200; case 1800: return B1800; case 2400: return B2400; case 4800: return B4800;
        case 9600: return B9600; case 19200: return B19200; case 38400: return B38400;
        case 57600: return B57600; case 115200: return B115200; case 230400: return B230400;
        case 460800: return B460800; case 500000: return B500000; case 576000: return B576000;
        case 921600: return B921600;
        default: return 0;
    }
}

std::uint32_t SpeedToBaud(speed_t s) {
    static const std::pair<speed_t, std::uint32_t> table[] = {
        {B50, 50}, {B75, 75}, {B110, 110}, {B134, 134}, {B150, 150}, {B200, 200}, {B300, 300},
        {B600, 600}, {B1200, 1200}, {B1800, 1800}, {B2400, 2400}, {B4800, 4800}, {B9600, 9600},
        {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200}, {B230400, 230400},
        {B460800, 460800}, {B500000, 500000}, {B576000, 576000}, {B921600, 921600}};
    for (auto& [sp, b] : table)
        if (sp == s) return b;
    return 0;
}

int RemainingMs(std::uint64_t deadlineUs) {
    if (deadlineUs == std::numeric_limits<std::uint64_t>::max()) return -1;
    std::uint64_t now = CurrentClock().NowUs();
    if (now >= deadlineUs) return 0;
    std::uint64_t ms = (deadlineUs - now + 999) / 1000;
    return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

}  // namespace

TtyPipe::TtyPipe(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}

std::unique_ptr<TtyPipe> TtyPipe::Open(const std::string& path, DWORD& error) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = ErrorFromErrno(errno);
        return nullptr;
    }
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        error = ErrorFromErrno(errno);
        ::close(fd);
        return nullptr;
    }
    // One user of a line at a time: the advisory lock keeps out other processes that lock their port
    // (and root, whom the exclusive mode does not stop); both end with the close or the process.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        error = ERROR_SHARING_VIOLATION;
        ::close(fd);
        return nullptr;
    }
    if (ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY && errno != EINVAL) {
        error = ErrorFromErrno(errno);
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<TtyPipe> pipe(new TtyPipe(fd, path));
    std::memcpy(pipe->m_original, &tio, sizeof tio);
    pipe->m_haveOriginal = true;
    // termios carries only the standard rates; an arbitrary one is restored through termios2.
    if (SpeedToBaud(cfgetospeed(&tio)) == 0) pipe->m_originalArbitraryBaud = GetTtyArbitraryBaud(fd);

    // Raw bytes, no echo, no line discipline, reads never block in the kernel (poll does the waiting).
    // The framing stays the device's own until SetCommState changes it.
    termios raw = tio;
    cfmakeraw(&raw);
    const tcflag_t framing = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
    raw.c_cflag = (raw.c_cflag & ~framing) | (tio.c_cflag & framing) | CLOCAL | CREAD;
    raw.c_iflag |= tio.c_iflag & INPCK;
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &raw);

    LineConfig cfg;
    std::uint32_t baud = SpeedToBaud(cfgetospeed(&raw));
    if (baud == 0) baud = GetTtyArbitraryBaud(fd);
    cfg.baudRate = baud;
    switch (raw.c_cflag & CSIZE) {
        case CS5: cfg.dataBits = 5; break;
        case CS6: cfg.dataBits = 6; break;
        case CS7: cfg.dataBits = 7; break;
        default: cfg.dataBits = 8; break;
    }
    if (raw.c_cflag & PARENB) {
        if (raw.c_cflag & CMSPAR)
            cfg.parity = (raw.c_cflag & PARODD) ? Parity::Mark : Parity::Space;
        else
            cfg.parity = (raw.c_cflag & PARODD) ? Parity::Odd : Parity::Even;
    } else {
        cfg.parity = Parity::None;
    }
    cfg.stopBits = (raw.c_cflag & CSTOPB) ? StopBits::Two : StopBits::One;
    cfg.rtsCtsFlow = (raw.c_cflag & CRTSCTS) != 0;
    cfg.xonXoff = (raw.c_iflag & (IXON | IXOFF)) != 0;
    pipe->m_config = cfg;
    return pipe;
}

TtyPipe::~TtyPipe() {
    if (m_fd >= 0) {
        if (m_haveOriginal) {
            termios tio;
            std::memcpy(&tio, m_original, sizeof tio);
            tcsetattr(m_fd, TCSANOW, &tio);
            if (m_originalArbitraryBaud != 0) SetTtyArbitraryBaud(m_fd, m_originalArbitraryBaud);
        }
        ioctl(m_fd, TIOCNXCL);
        ::close(m_fd);
    }
}

bool TtyPipe::Configure(const LineConfig& config, DWORD& error) {
    if (config.baudRate == 0 || config.dataBits < 5 || config.dataBits > 8 || config.parity > Parity::Space ||
        config.stopBits > StopBits::Two) {
        error = ERROR_INVALID_PARAMETER;
        return false;
    }
    termios tio{};
    if (tcgetattr(m_fd, &tio) != 0) {
        error = ErrorFromErrno(errno);
        return false;
    }
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    // CIBAUD cleared: the input rate follows the output rate. Left as it was, an arbitrary rate set
    // earlier would stay the input rate after a change to a standard one.
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CIBAUD);
    tio.c_iflag &= ~INPCK;
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    tio.c_cflag |= sizes[config.dataBits - 5];
    switch (config.parity) {
        case Parity::Odd: tio.c_cflag |= PARENB | PARODD; break;
        case Parity::Even: tio.c_cflag |= PARENB; break;
        case Parity::Mark: tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
        case Parity::Space: tio.c_cflag |= PARENB | CMSPAR; break;
        case Parity::None: break;
    }
    if (config.parity != Parity::None) tio.c_iflag |= INPCK;
    // One and a half stop bits exist only for 5-bit characters; elsewhere the line uses two.
    if (config.stopBits != StopBits::One) tio.c_cflag |= CSTOPB;
    if (config.rtsCtsFlow) tio.c_cflag |= CRTSCTS;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (config.xonXoff) tio.c_iflag |= IXON | IXOFF;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    speed_t sp = StandardSpeed(config.baudRate);
    cfsetispeed(&tio, sp ? sp : B38400);
    cfsetospeed(&tio, sp ? sp : B38400);
    if (tcsetattr(m_fd, TCSANOW, &tio) != 0) {
        error = ErrorFromErrno(errno);
        return false;
    }
    if (!sp) {
        int err = SetTtyArbitraryBaud(m_fd, config.baudRate);
        if (err != 0) {
            error = ErrorFromErrno(err);
            return false;
        }
    }
    // Modem control lines; a pty has none, which is not an error.
    int dtr = TIOCM_DTR, rts = TIOCM_RTS;
    ioctl(m_fd, config.dtrOn ? TIOCMBIS : TIOCMBIC, &dtr);
    if (!config.rtsCtsFlow) ioctl(m_fd, config.rtsOn ? TIOCMBIS : TIOCMBIC, &rts);
    m_config = config;
    return true;
}

bool TtyPipe::WaitFor(short events, std::uint64_t deadlineUs, DWORD& error) {
    for (;;) {
        pollfd p{m_fd, events, 0};
        int timeout = RemainingMs(deadlineUs);
        int r = ::poll(&p, 1, timeout);
        if (r < 0) {
            if (errno == EINTR) continue;
            error = ErrorFromErrno(errno);
            return false;
        }
        if (r == 0) {
            // The deadline. On a virtual clock the wait took real time and virtual time stood still:
            // move it to the deadline, or the caller would wait for a deadline that never comes.
            Clock& clock = CurrentClock();
            if (clock.IsVirtual()) {
                std::uint64_t now = clock.NowUs();
                if (deadlineUs != std::numeric_limits<std::uint64_t>::max() && now < deadlineUs)
                    clock.SleepUs(deadlineUs - now);
            }
            return true;
        }
        if (p.revents & POLLNVAL) {
            error = ERROR_INVALID_HANDLE;
            return false;
        }
        if (p.revents & (POLLHUP | POLLERR)) {
            // The device went away (a pty whose master closed, an adapter unplugged). A hung-up tty
            // still polls readable but every read returns 0; bytes still buffered are taken first.
            m_hungUp = true;
            if (!(p.revents & POLLIN) || (events & POLLIN) == 0) {
                error = ERROR_IO_DEVICE;
                return false;
            }
        }
        return true;
    }
}

long TtyPipe::Write(const std::uint8_t* data, std::size_t n, std::uint64_t deadlineUs, DWORD& error) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(m_fd, data + done, n - done);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno != EAGAIN) {
            error = ErrorFromErrno(errno);
            return done > 0 ? static_cast<long>(done) : -1;
        }
        if (RemainingMs(deadlineUs) == 0) break;
        if (!WaitFor(POLLOUT, deadlineUs, error)) return done > 0 ? static_cast<long>(done) : -1;
    }
    return static_cast<long>(done);
}

long TtyPipe::ReadAvailable(std::uint8_t* data, std::size_t n, DWORD& error) {
    for (;;) {
        ssize_t r = ::read(m_fd, data, n);
        if (r == 0 && m_hungUp && n > 0) {
            error = ERROR_IO_DEVICE;
            return -1;
        }
        if (r >= 0) return static_cast<long>(r);
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return 0;
        error = ErrorFromErrno(errno);
        return -1;
    }
}

bool TtyPipe::WaitReadable(std::uint64_t deadlineUs, DWORD& error) { return WaitFor(POLLIN, deadlineUs, error); }

void TtyPipe::Purge(bool input, bool output) {
    if (input && output)
        tcflush(m_fd, TCIOFLUSH);
    else if (input)
        tcflush(m_fd, TCIFLUSH);
    else if (output)
        tcflush(m_fd, TCOFLUSH);
}

bool TtyPipe::SetBreak(bool on, DWORD& error) {
    if (ioctl(m_fd, on ? TIOCSBRK : TIOCCBRK) != 0 && errno != ENOTTY && errno != EINVAL) {
        error = ErrorFromErrno(errno);
        return false;
    }
    return true;
}

}  // namespace qiv_platform
