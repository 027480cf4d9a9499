/*
 * Runs a TransferPeerEngine against the real clock and a real descriptor, and joins two ptys into
 * a paced cable. Input read by the peer's thread is cut into units for the engine, which answers
 * through hooks that send, queue a delayed send, arm a timer or stamp a state. One mutex covers
 * the engine and what the hooks change, so other threads can ask for results during a transfer. A
 * peer is made by one of the Over functions, given its file if it needs one, and then started. The
 * bridge has its own thread and shares only the pty set-up and the clock with the peer.
 */
#include "sim/TransferRealTimePeer.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>

namespace sim {

namespace {

// The steady clock does not jump when the system time is set, so due times and gaps computed from
// it stay valid.
std::uint64_t NowUs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

/// A unit shorter than expected ends after this much silence on a pty.
constexpr std::uint64_t kQuietUs = 50000;
/// On UDP the peer looks at its socket without sleeping (yielding between looks) for this long
/// before it sleeps on it: on loopback the next datagram comes sooner than a sleeping thread is woken.
constexpr std::uint64_t kSpinUs = 50;

// Writes all n bytes to a descriptor that may be non-blocking. A short write goes on from where it
// stopped, and a full buffer is waited on for up to 100 ms before the next try. False means
// another error or a write that took nothing; part of the data may be out by then.
bool WriteAll(int fd, const char* data, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t k = ::write(fd, data + done, n - done);
        if (k < 0 && (errno == EINTR)) continue;
        if (k < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
            continue;
        }
        if (k <= 0) return false;
        done += static_cast<std::size_t>(k);
    }
    return true;
}

}  // namespace

// On success the caller owns both descriptors and has to close them.
int OpenRawPty(std::string& path, int& slaveFd, std::string& error) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        error = std::string("posix_openpt: ") + std::strerror(errno);
        return -1;
    }
    char name[128] = {};
    // The order matters: the device has to be granted and unlocked before it can be opened by the
    // name ptsname_r gives.
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
        error = std::string("pty set-up: ") + std::strerror(errno);
        ::close(master);
        return -1;
    }
    int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        error = std::string("open ") + name + ": " + std::strerror(errno);
        ::close(master);
        return -1;
    }
    termios t{};
    // Raw mode switches off echo, line buffering and the translation of CR and LF, which would
    // otherwise change binary data or send it back to its writer.
    if (::tcgetattr(slave, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    // The outputs are set only after every step that can fail, so after a failure the caller's
    // slaveFd still holds its old value and is not closed by mistake.
    path = name;
    slaveFd = slave;
    return master;
}

// ---- RealTimeTransferPeer -----------------------------------------------------------------------

RealTimeTransferPeer::RealTimeTransferPeer(Role role, const Faults& faults)
    : m_engine(role, faults,
               TransferPeerEngine::Hooks{
                   [this](const std::string& bytes, std::uint32_t delayMs) {
                       // The hooks run inside engine calls made with m_mutex held, so they use the
                       // members directly; locking here would deadlock, as the mutex is not
                       // recursive. A delay of 30 ms becomes a due time 30000 microseconds from
                       // now, which Run looks for on each pass.
                       if (delayMs == 0) Emit(bytes);
                       else m_delayed.push_back({NowUs() + static_cast<std::uint64_t>(delayMs) * 1000, bytes});
                   },
                   [this](std::uint32_t ms) { m_timerDueUs = NowUs() + static_cast<std::uint64_t>(ms) * 1000; },
                   [this] { m_timerDueUs = 0; },
                   [this](State state) {
                       // Only the first entry into a state is stamped, so coming back to it later
                       // keeps the earlier time. The 8 is the size of m_stateTimes.
                       const auto i = static_cast<std::size_t>(state);
                       if (i < 8 && m_stateTimes[i] == 0) m_stateTimes[i] = NowUs();
                   },
                   nullptr}) {}

std::unique_ptr<RealTimeTransferPeer> RealTimeTransferPeer::OverUdp(Role role, const Faults& faults,
                                                                   const qiv_platform::SockAddrIn& local,
                                                                   const qiv_platform::SockAddrIn& peer,
                                                                   std::string& error) {
    std::unique_ptr<RealTimeTransferPeer> p(new RealTimeTransferPeer(role, faults));
    p->m_datagram = true;
    // The descriptor goes into the object at once, so every early return below closes it through
    // the destructor.
    p->m_fd = qiv_platform::OpenUdpSocket();
    // Run reads until no datagram is left, which needs a non-blocking socket. The name is read
    // back after binding because with port 0 the system picks the port.
    if (p->m_fd < 0 || qiv_platform::BindSocket(p->m_fd, local) != 0 ||
        qiv_platform::SetSocketNonBlocking(p->m_fd, true) != 0 || !qiv_platform::GetSocketName(p->m_fd, p->m_local)) {
        error = "UDP socket on " + qiv_platform::FormatSockAddr(local) + ": " +
                qiv_platform::ErrorText(qiv_platform::GetLastError());
        return nullptr;
    }
    p->m_peer = peer;
    return p;
}

std::unique_ptr<RealTimeTransferPeer> RealTimeTransferPeer::OverPty(Role role, const Faults& faults, std::string& error) {
    std::unique_ptr<RealTimeTransferPeer> p(new RealTimeTransferPeer(role, faults));
    // m_slaveFd stays open for the life of the peer, so the master does not see a hang-up when the
    // other program closes the device or has not opened it yet.
    p->m_fd = OpenRawPty(p->m_devicePath, p->m_slaveFd, error);
    if (p->m_fd < 0) return nullptr;
    return p;
}

std::unique_ptr<RealTimeTransferPeer> RealTimeTransferPeer::OverDevice(Role role, const Faults& faults,
                                                                      const std::string& path, std::string& error) {
    std::unique_ptr<RealTimeTransferPeer> p(new RealTimeTransferPeer(role, faults));
    // Non-blocking mode lets WriteAll wait for room with poll instead of getting stuck in write.
    // Without O_NOCTTY the device could become the controlling terminal of the process.
    p->m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (p->m_fd < 0) {
        error = "open " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    termios t{};
    if (::tcgetattr(p->m_fd, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(p->m_fd, TCSANOW, &t);
    }
    p->m_devicePath = path;
    return p;
}

std::uint64_t RealTimeTransferPeer::StateTimeUs(State state) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto i = static_cast<std::size_t>(state);
    return i < 8 ? m_stateTimes[i] : 0;
}

RealTimeTransferPeer::~RealTimeTransferPeer() {
    // The thread has to be joined before the descriptors are closed, since it polls and reads m_fd
    // without asking whether it is still open.
    Stop();
    if (m_fd >= 0) ::close(m_fd);
    if (m_slaveFd >= 0) ::close(m_slaveFd);
}

void RealTimeTransferPeer::SetFile(std::string name, std::string data) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_engine.SetFile(std::move(name), std::move(data));
}

void RealTimeTransferPeer::Start() {
    {
        // The engine starts on the caller's thread before Run exists, so its first bytes may be
        // sent from here. An answer that comes early waits in the kernel until Run reads it. Call
        // this once: assigning to a std::thread that is still joinable ends the program.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_engine.Start();
    }
    m_thread = std::thread([this] { Run(); });
}

void RealTimeTransferPeer::Stop() {
    // Run tests the flag on every pass and sleeps at most 20 ms in poll. The flag is never
    // cleared, so a stopped peer cannot be run again. Calling this twice, or without a Start, does
    // no harm because of the joinable test.
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
}

bool RealTimeTransferPeer::WaitFinished(std::uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition is tested under the lock before the first wait, so an engine that has already
    // finished returns true at once.
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_engine.Finished(); });
}

void RealTimeTransferPeer::Emit(const std::string& bytes) {
    // The result of sending is dropped on both paths, so the engine is not told about bytes that
    // did not go out.
    if (m_datagram) qiv_platform::SendTo(m_fd, bytes.data(), bytes.size(), m_peer);
    else WriteAll(m_fd, bytes.data(), bytes.size());
}

// Called by Run with m_mutex held. A datagram is one unit whatever its size; bytes from a stream
// are collected in m_rx until the engine's expected count is there.
void RealTimeTransferPeer::HandleInput(const char* data, std::size_t n, const qiv_platform::SockAddrIn* from) {
    if (m_datagram) {
        if (from) {
            // The sender's address is taken before the engine sees the unit, so an answer sent
            // from within OnUnit already goes to it.
            m_peer = *from;
            m_peerKnown = true;
        }
        m_engine.OnUnit(std::string(data, n));
        return;
    }
    m_rx.append(data, n);
    m_lastByteUs = NowUs();
    // ExpectedUnit is asked again on every turn because OnUnit may change what the engine waits
    // for. With 5 bytes collected and 3 expected, the first 3 go out as a unit and the other 2
    // stay for more input or for the quiet gap in Run.
    while (!m_rx.empty() && m_rx.size() >= m_engine.ExpectedUnit()) {
        std::string unit = m_rx.substr(0, m_engine.ExpectedUnit());
        m_rx.erase(0, unit.size());
        m_engine.OnUnit(unit);
    }
}

// Each pass waits for input without the lock, then takes it to handle input, the quiet gap, the
// timer and the delayed sends, in that order.
void RealTimeTransferPeer::Run() {
    char buffer[4096];
    while (!m_stop) {
        // This also limits how late a timer, a delayed send or the quiet gap is noticed when no
        // input wakes the thread.
        int timeoutMs = 20;
        pollfd p{m_fd, POLLIN, 0};
        int r = 0;
        if (m_datagram) {
            const std::uint64_t until = NowUs() + kSpinUs;
            while ((r = ::poll(&p, 1, 0)) == 0 && NowUs() < until && !m_stop) ::sched_yield();
        }
        if (r == 0) r = ::poll(&p, 1, timeoutMs);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (r > 0 && (p.revents & POLLIN)) {
            if (m_datagram) {
                // All waiting datagrams are taken in one pass; a negative result, as from an empty
                // socket, ends the loop.
                for (;;) {
                    qiv_platform::SockAddrIn from;
                    int k = qiv_platform::RecvFrom(m_fd, buffer, sizeof buffer, &from);
                    if (k < 0) break;
                    // The length is held to the buffer size, so HandleInput cannot read past the
                    // 4096 bytes.
                    HandleInput(buffer, static_cast<std::size_t>(std::min<int>(k, sizeof buffer)), &from);
                }
            } else {
                ssize_t k = ::read(m_fd, buffer, sizeof buffer);
                if (k > 0) HandleInput(buffer, static_cast<std::size_t>(k), nullptr);
            }
        }
        // The time is taken after the input was handled, so m_lastByteUs is never later than now
        // and the unsigned subtraction below cannot wrap.
        const std::uint64_t now = NowUs();
        // After 50 ms of silence the leftover bytes are passed on as a short unit, so a cut-off
        // unit reaches the engine instead of waiting for bytes that never come.
        if (!m_datagram && !m_rx.empty() && now - m_lastByteUs >= kQuietUs) {
            std::string unit;
            unit.swap(m_rx);
            m_engine.OnUnit(unit);
        }
        if (m_timerDueUs != 0 && now >= m_timerDueUs) {
            // The timer is disarmed before the call, because OnTimer may arm it again and clearing
            // it afterwards would lose the new due time.
            m_timerDueUs = 0;
            m_engine.OnTimer();
        }
        // The index moves on only when nothing was erased, since erasing shifts the next entry
        // into the same place. Entries due in the same pass go out in the order they were queued.
        for (std::size_t i = 0; i < m_delayed.size();) {
            if (m_delayed[i].dueUs <= now) {
                std::string bytes = std::move(m_delayed[i].bytes);
                m_delayed.erase(m_delayed.begin() + static_cast<std::ptrdiff_t>(i));
                Emit(bytes);
            } else {
                ++i;
            }
        }
        // The thread goes on after the engine has finished and notifies on every pass, so later
        // units still reach the engine until Stop.
        if (m_engine.Finished()) m_cv.notify_all();
    }
}

RealTimeTransferPeer::State RealTimeTransferPeer::GetState() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_engine.GetState();
}
std::string RealTimeTransferPeer::ReceivedName() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_engine.ReceivedName();
}
long long RealTimeTransferPeer::AnnouncedSize() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_engine.AnnouncedSize();
}
// Returns a copy made under the lock, which stays as it is while the thread goes on receiving.
std::string RealTimeTransferPeer::ReceivedData() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_engine.ReceivedData();
}
TransferPeerEngine::Stats RealTimeTransferPeer::GetStats() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_engine.GetStats();
}
std::string RealTimeTransferPeer::FailReason() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_engine.FailReason();
}

// ---- TransferPtyBridge --------------------------------------------------------------------------

std::unique_ptr<TransferPtyBridge> TransferPtyBridge::Create(std::uint32_t bitsPerSecond, std::string& error) {
    std::unique_ptr<TransferPtyBridge> b(new TransferPtyBridge());
    b->m_rate = bitsPerSecond;
    for (int i = 0; i < 2; ++i) {
        // The descriptors start at -1, so when a later step fails the destructor closes just those
        // that were opened.
        b->m_master[i] = OpenRawPty(b->m_path[i], b->m_slave[i], error);
        if (b->m_master[i] < 0) return nullptr;
    }
    if (::pipe2(b->m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return nullptr;
    }
    // The thread starts last, when every descriptor it uses is in place. It holds the plain
    // pointer, which stays valid when the unique_ptr is moved, and the destructor joins it before
    // the object goes.
    b->m_thread = std::thread([p = b.get()] { p->Run(); });
    return b;
}

TransferPtyBridge::~TransferPtyBridge() {
    m_stop = true;
    if (m_wake[1] >= 0) {
        // One byte in the pipe wakes ppoll at once instead of after up to 50 ms. The flag is set
        // first, so the woken thread sees it and leaves.
        char c = 0;
        (void)!::write(m_wake[1], &c, 1);
    }
    if (m_thread.joinable()) m_thread.join();
    // Closing waits until the thread has ended, as it still uses these descriptors.
    for (int fd : {m_master[0], m_master[1], m_slave[0], m_slave[1], m_wake[0], m_wake[1]})
        if (fd >= 0) ::close(fd);
}

void TransferPtyBridge::Run() {
    // Direction d carries bytes read from master d to master 1 - d.
    std::deque<char> queue[2];
    double nextUs[2] = {0, 0};
    // A character is 10 bits on the line, so at 9600 bits per second it takes 10,000,000 / 9600 =
    // 1041.67 microseconds.
    const double charUs = m_rate > 0 ? 10.0 * 1e6 / m_rate : 0.0;
    char buffer[4096];
    while (!m_stop) {
        const double now = static_cast<double>(NowUs());
        // Release every byte that is due.
        for (int d = 0; d < 2; ++d) {
            while (!queue[d].empty()) {
                if (m_rate == 0) {
                    std::string chunk(queue[d].begin(), queue[d].end());
                    ssize_t k = ::write(m_master[1 - d], chunk.data(), chunk.size());
                    // A full pty keeps the rest in the queue for a later pass, and after a short
                    // write only the k bytes taken are removed.
                    if (k <= 0) break;
                    queue[d].erase(queue[d].begin(), queue[d].begin() + k);
                    m_carried[d] += static_cast<std::uint64_t>(k);
                    continue;
                }
                // nextUs: when the byte now on the wire started; it is out one character time later.
                if (nextUs[d] + charUs > now) break;
                char c = queue[d].front();
                // The byte leaves the queue only after it was written, so a failed write neither
                // loses it nor moves the clock on.
                if (::write(m_master[1 - d], &c, 1) != 1) break;
                queue[d].pop_front();
                // Adding to the old start instead of using now keeps the rate when the thread
                // wakes late. At 9600, with nextUs at 0 and now at 3000, bytes go out for 1041.67
                // and 2083.33, and the third waits for 3125.
                nextUs[d] += charUs;
                ++m_carried[d];
            }
        }
        // Wait for input, or until the next byte is due.
        double waitUs = 50000;
        // The sleep ends when the earlier of the two directions has a byte due. Without pacing,
        // bytes are left over only after a write that did not go through, and that is tried again
        // after 1 ms.
        for (int d = 0; d < 2; ++d)
            if (!queue[d].empty()) waitUs = std::min(waitUs, m_rate ? std::max(0.0, nextUs[d] + charUs - now) : 1000.0);
        pollfd p[3] = {{m_master[0], POLLIN, 0}, {m_master[1], POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // ppoll is used because poll counts in whole milliseconds, too coarse for single
        // characters. A wait of 1041.67 microseconds becomes 0 seconds and 1041000 nanoseconds.
        timespec ts{static_cast<time_t>(waitUs / 1e6), static_cast<long>(static_cast<long long>(waitUs) % 1000000 * 1000)};
        int r = ::ppoll(p, 3, &ts, nullptr);
        if (r <= 0) continue;
        for (int d = 0; d < 2; ++d) {
            if (!(p[d].revents & POLLIN)) continue;
            ssize_t k = ::read(m_master[d], buffer, sizeof buffer);
            if (k <= 0) continue;
            // An idle line starts the first byte when it comes: no credit is saved while idle.
            const double arrival = static_cast<double>(NowUs());
            if (queue[d].empty() && nextUs[d] < arrival) nextUs[d] = arrival;
            queue[d].insert(queue[d].end(), buffer, buffer + k);
        }
    }
}

}  // namespace sim
