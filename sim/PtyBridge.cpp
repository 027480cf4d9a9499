/*
 * Couples a simulated port to a pseudo-terminal in both directions, with one thread that keeps the
 * virtual clock in step with real time. Bytes read from the master go through m_toPeer to the
 * port; what the port transmits goes through m_toPty into m_out, which the thread writes to the
 * master. ReadMaster and FlushMaster take the bench mutex because m_port and m_out are shared with
 * bench code. The thread starts last in the constructor and is joined before anything is torn
 * down.
 */
#include "sim/PtyBridge.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace sim {

namespace {

[[noreturn]] void Fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void MakeRaw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) Fail("tcgetattr");
    // Without this, ICRNL would turn a carriage return from the device into a line feed, and IXON
    // would swallow XON and XOFF bytes.
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // With ECHO on, the terminal would hand the device's own output back to it as input; ICANON
    // would hold bytes until a line end.
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &t) != 0) Fail("tcsetattr");
}

}  // namespace

PtyBridge::PtyBridge(Bench& bench, PeerPort& port) : m_core(bench.Core()), m_port(&port) {
    m_master = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0) Fail("posix_openpt");
    try {
        if (grantpt(m_master) != 0) Fail("grantpt");
        if (unlockpt(m_master) != 0) Fail("unlockpt");
        const char* name = ptsname(m_master);
        if (name == nullptr) Fail("ptsname");
        // Copied because ptsname may return a static buffer that a later call overwrites.
        m_path = name;
        m_slave = open(m_path.c_str(), O_RDWR | O_NOCTTY);
        if (m_slave < 0) Fail("open pty slave");
        MakeRaw(m_slave);
        // ReadMaster reads until nothing is left and FlushMaster writes with the bench lock held;
        // on a blocking descriptor either could stall the thread.
        const int flags = fcntl(m_master, F_GETFL);
        if (flags < 0 || fcntl(m_master, F_SETFL, flags | O_NONBLOCK) != 0) Fail("fcntl");
        if (pipe(m_wake) != 0) Fail("pipe");
    } catch (...) {
        // The destructor does not run when the constructor throws. Descriptors start at -1, so
        // those not yet opened are skipped.
        for (int fd : {m_master, m_slave, m_wake[0], m_wake[1]}) {
            if (fd >= 0) close(fd);
        }
        throw;
    }

    // A pty has no baud rate: nothing on it is ever garbled.
    m_toPeer = std::make_unique<Wire>(
        m_core,
        [this](const Arrival& a) {
            if (m_port != nullptr) m_port->Deliver(a);
        },
        Wire::ConfigSource{}, [this] { return m_port != nullptr ? m_port->PromptBytes() : Promptness{}; });
    m_toPty = std::make_unique<Wire>(
        m_core,
        [this](const Arrival& a) {
            // A full buffer loses its older half at once, 524288 of 1048576 bytes, so the costly
            // shift does not happen for each new byte.
            if (m_out.size() >= kMaxPending) m_out.erase(0, m_out.size() / 2);
            m_out.push_back(static_cast<char>(a.byte));
        },
        // Every byte on time: the clock thread writes the pty when the next event is due.
        Wire::ConfigSource{}, Wire::PromptSource{});
    {
        // Both wires exist before the port is plugged in, since the port may call Transmit from
        // then on.
        BenchLock lock(m_core.mutex);
        if (!port.Plug(this)) {
            for (int fd : {m_master, m_slave, m_wake[0], m_wake[1]}) close(fd);
            throw std::invalid_argument("sim::PtyBridge: " + port.PortName() + " has something plugged in");
        }
    }
    m_thread = std::thread([this] { Run(); });
}

PtyBridge::~PtyBridge() {
    m_stop = true;
    const char wake = 1;
    if (write(m_wake[1], &wake, 1) < 0) {
        // The loop also wakes up on its own within a second.
    }
    // Joined before the lock is taken: Run needs the bench lock itself, and waiting for it with
    // the lock held would deadlock.
    if (m_thread.joinable()) m_thread.join();
    {
        BenchLock lock(m_core.mutex);
        if (m_port != nullptr) m_port->Unplug(this);
        m_port = nullptr;
        m_toPeer.reset();
        m_toPty.reset();
    }
    for (int fd : {m_master, m_slave, m_wake[0], m_wake[1]}) close(fd);
}

std::uint64_t PtyBridge::Transmit(PeerPort&, const std::uint8_t* data, std::size_t n,
                                  const qiv_platform::LineConfig& config, std::uint64_t notBeforeUs) {
    return m_toPty->Send(data, n, config, notBeforeUs);
}

void PtyBridge::PortGone(PeerPort& port) {
    if (m_port == &port) m_port = nullptr;
}

void PtyBridge::ReadMaster() {
    std::uint8_t buffer[4096];
    for (;;) {
        const ssize_t got = read(m_master, buffer, sizeof buffer);
        if (got <= 0) return;
        BenchLock lock(m_core.mutex);
        // Once the port is gone the bytes are still read but dropped, so the pty does not fill up.
        if (m_port != nullptr) m_toPeer->Send(buffer, static_cast<std::size_t>(got), m_port->Config());
    }
}

void PtyBridge::FlushMaster() {
    BenchLock lock(m_core.mutex);
    while (!m_out.empty()) {
        const ssize_t put = write(m_master, m_out.data(), m_out.size());
        // A full pty ends the attempt; the rest stays in m_out, and Run then polls for POLLOUT.
        // After a short write, say 4 of 10 bytes, the loop goes on with the other 6.
        if (put <= 0) return;
        m_out.erase(0, static_cast<std::size_t>(put));
    }
}

void PtyBridge::Run() {
    using Steady = std::chrono::steady_clock;
    const Steady::time_point realStart = Steady::now();
    const std::uint64_t virtualStart = m_core.clock.NowUs();
    // Real time on the virtual scale: with a start at 5000000 us, 250 ms later gives 5250000. The
    // steady clock keeps changes of the system time out of it.
    auto realNow = [&] {
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - realStart);
        return virtualStart + static_cast<std::uint64_t>(elapsed.count());
    };

    while (!m_stop) {
        // Catch the virtual clock up with the wall clock; due events run (and queue pty output).
        const std::uint64_t target = realNow();
        if (target > m_core.clock.NowUs()) m_core.clock.AdvanceTo(target);
        FlushMaster();

        const std::uint64_t next = m_core.clock.NextEventUs();
        const std::uint64_t now = realNow();
        int timeoutMs = 1000;
        if (next != UINT64_MAX) {
            const std::uint64_t wait = next > now ? next - now : 0;
            // Rounded up to whole milliseconds, so the thread does not wake just before the event
            // and spin: 2500 us gives 3 ms, 0 gives 0.
            timeoutMs = static_cast<int>(std::min<std::uint64_t>((wait + 999) / 1000, 1000));
        }
        bool pendingOut;
        {
            BenchLock lock(m_core.mutex);
            pendingOut = !m_out.empty();
        }
        // POLLOUT is asked for only with output pending; an idle pty is writable and would make
        // poll return at once.
        pollfd fds[2] = {{m_master, static_cast<short>(POLLIN | (pendingOut ? POLLOUT : 0)), 0},
                         {m_wake[0], POLLIN, 0}};
        if (poll(fds, 2, timeoutMs) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents != 0) continue;  // stop requested (checked at the top)
        if ((fds[0].revents & POLLIN) != 0) {
            const std::uint64_t t = realNow();
            // The clock moves on before the read, so the bytes enter the wire at the present time
            // and not at the time before the sleep in poll.
            if (t > m_core.clock.NowUs()) m_core.clock.AdvanceTo(t);
            ReadMaster();
        }
        if ((fds[0].revents & (POLLHUP | POLLERR)) != 0 && (fds[0].revents & POLLIN) == 0) {
            // Nobody on the other side (should not happen while the bridge holds the slave open):
            // do not spin.
            poll(nullptr, 0, 10);
        }
    }
}

}  // namespace sim
