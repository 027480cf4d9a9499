// The serial and UDP transports of the file transfer (TransferLink.h).
//
// Serial: control bytes and packets go out with the link object's SendCmd, input comes in with its
// transfer read (ReceiveCmdInTransfer: up to n bytes, five empty reads with 50 ms pauses, the sixth
// ends it). Short looks at the line (is anything queued, has the line gone quiet) change the port's
// read time-outs for their own duration only (ScopedTimeouts).
//
// UDP: every unit is one datagram. Until the connection, datagrams go to the first peer (the
// broadcast address unless one was set) and the receiving end answers whoever spoke last; from the
// connection on, only the peer that made it is heard. The socket hears its own broadcasts; they are
// never taken for the peer's.
#include "periphery/transfer/TransferLink.h"

#include <sched.h>

#include <algorithm>
#include <cstring>

#include "platform/Clock.h"
#include "platform/ScopedTimeouts.h"
#include "platform/Serial.h"
#include "platform/Text.h"
#include "qivutils/Logging.h"
#include "qivutils/Xlate.h"

namespace periphery_transfer {

using qiv_logging::LOGMESSAGE;
namespace plat = qiv_platform;

namespace {

constexpr char kBegin = 0x01;
constexpr char kCancel = 0x18;
/// Input counts as over once the line has been quiet this long...
constexpr std::uint32_t kQuietMs = 50;
/// ...and a drain gives up after this long on a line that never gets quiet.
constexpr std::uint32_t kDrainLimitMs = 2000;
/// A UDP wait looks at the cancel flag at least this often.
constexpr std::uint32_t kNetSliceMs = 500;
/// A failed socket call is tried again after this long.
constexpr std::uint32_t kNetRetryMs = 500;
/// Largest datagram looked at; anything longer is a wrong packet anyway.
constexpr int kDatagramMax = 2048;
/// A UDP receive first asks the socket without sleeping for this long, yielding the processor
/// between two looks: on loopback the answer to a packet comes within tens of microseconds, sooner
/// than a sleeping thread is woken, and the yield lets the other end run on a busy machine (without
/// it, a spinning end can keep its peer from running).
constexpr std::uint64_t kSpinUs = 50;

std::uint32_t Elapsed(std::uint32_t since) { return plat::GetTickCount() - since; }

/// Sleeps on the clock in short steps; false when a cancel came meanwhile.
bool SleepUnlessCancelled(std::uint32_t ms, const std::atomic<std::int32_t>& cancel) {
    const std::uint32_t start = plat::GetTickCount();
    while (!cancel) {
        const std::uint32_t gone = Elapsed(start);
        if (gone >= ms) return true;
        plat::Sleep(std::min<std::uint32_t>(100, ms - gone));
    }
    return false;
}

// ---- serial -------------------------------------------------------------------------------------

class SerialTransferLink final : public TransferLink {
public:
    SerialTransferLink(CCommonFunc& link, HANDLE port, const std::atomic<std::int32_t>& cancel)
        : m_link(link), m_port(port), m_cancel(cancel) {}

    bool Send(const char* data, int length) override {
        // A lone control byte goes (and is traced) as one.
        if (length == 1) return m_link.SendCmd(m_port, data[0], 1);
        return m_link.SendCmd(m_port, data, length);
    }

    bool ReceiveOnce(char* buffer, int n, std::uint32_t, int& count) override {
        count = 0;
        return m_link.ReceiveCmdInTransfer(m_port, buffer, n, count);
    }

    void Purge() override { plat::PurgeComm(m_port, plat::PURGE_RXABORT | plat::PURGE_RXCLEAR); }

    void Drain() override {
        const std::uint32_t start = plat::GetTickCount();
        // Wait up to the quiet time for a next byte, then take what is there.
        auto quiet = plat::ScopedTimeouts::FirstByteWithin(m_port, kQuietMs);
        if (!quiet.Applied()) return;
        char chunk[256];
        while (!m_cancel && Elapsed(start) < kDrainLimitMs) {
            plat::DWORD got = 0;
            if (!plat::ReadFile(m_port, chunk, sizeof chunk, &got) || got == 0) break;
        }
    }

    void BeginConnect() override {
        plat::PurgeComm(m_port, plat::PURGE_RXABORT | plat::PURGE_RXCLEAR | plat::PURGE_TXABORT | plat::PURGE_TXCLEAR);
        LOGMESSAGE(1, "FirstConnect: SendCmd BEGIN");
    }

    bool AwaitEcho(char* byte, std::uint32_t ms, int& count) override {
        count = 0;
        // The echo is read once the whole wait is over (so SOH goes again about every three seconds).
        if (!SleepUnlessCancelled(ms, m_cancel)) return true;
        return ReceiveOnce(byte, 1, 0, count);
    }

    void Connected() override {}

    std::uint32_t ResendAfterMs() const override { return plat::INFINITE; }

    bool NothingFollows() override {
        bool follows = false;
        {
            auto quiet = plat::ScopedTimeouts::FirstByteWithin(m_port, kQuietMs);
            if (!quiet.Applied()) return true;
            char next[16];
            plat::DWORD got = 0;
            follows = plat::ReadFile(m_port, next, sizeof next, &got) && got > 0;
        }
        if (follows) Drain();
        return !follows;
    }

private:
    CCommonFunc& m_link;
    HANDLE m_port;
    const std::atomic<std::int32_t>& m_cancel;
};

// ---- UDP ----------------------------------------------------------------------------------------

class UdpTransferLink final : public TransferLink {
public:
    UdpTransferLink(const UdpEndpoint& endpoint, const std::atomic<std::int32_t>& cancel)
        : m_end(endpoint), m_peer(endpoint.firstPeer), m_cancel(cancel) {}

    bool Send(const char* data, int length) override {
        const plat::SockAddrIn to = (m_peerFixed || (m_end.import && m_heardAny)) ? m_peer : m_end.firstPeer;
        for (;;) {
            const int sent = plat::SendTo(m_end.socket, data, static_cast<std::size_t>(length), to);
            if (sent == length) return true;
            LOGMESSAGE(1, "SendThroughNet: sendto failed");
            if (m_cancel && data[0] != kCancel) return false;
            if (!SleepUnlessCancelled(kNetRetryMs, m_cancel)) return false;
        }
    }

    bool ReceiveOnce(char* buffer, int n, std::uint32_t waitMs, int& count) override {
        count = 0;
        const std::uint32_t start = plat::GetTickCount();
        char datagram[kDatagramMax];
        bool first = true;
        for (;;) {
            if (m_cancel) return true;
            plat::SockAddrIn from;
            int length = first ? Spin(datagram, from) : -1;
            first = false;
            if (length < 0) {
                const std::uint32_t gone = Elapsed(start);
                if (gone >= waitMs) return true;
                const int ready = plat::WaitSocketReadable(m_end.socket, std::min(kNetSliceMs, waitMs - gone));
                if (ready < 0) {
                    LOGMESSAGE(1, "ReceiveThroughNet: recvfrom failed");
                    SleepUnlessCancelled(kNetRetryMs, m_cancel);
                    return true;
                }
                if (ready == 0) continue;
                length = plat::RecvFrom(m_end.socket, datagram, sizeof datagram, &from);
                if (length < 0) {
                    if (plat::GetLastError() == plat::ERROR_NO_DATA) continue;
                    LOGMESSAGE(1, "ReceiveThroughNet: recvfrom failed");
                    SleepUnlessCancelled(kNetRetryMs, m_cancel);
                    return true;
                }
            }
            if (!Accept(from)) continue;
            std::memcpy(buffer, datagram, static_cast<std::size_t>(std::min({length, n, kDatagramMax})));
            count = length;
            return true;
        }
    }

    void Purge() override {
        // Mostly nothing is queued: ask before receiving, so an empty queue costs no failed call.
        char datagram[kDatagramMax];
        plat::SockAddrIn from;
        while (plat::WaitSocketReadable(m_end.socket, 0) > 0)
            if (plat::RecvFrom(m_end.socket, datagram, sizeof datagram, &from) < 0) break;
    }

    void Drain() override {
        const std::uint32_t start = plat::GetTickCount();
        char datagram[kDatagramMax];
        while (!m_cancel && Elapsed(start) < kDrainLimitMs) {
            if (plat::WaitSocketReadable(m_end.socket, kQuietMs) <= 0) return;
            plat::SockAddrIn from;
            plat::RecvFrom(m_end.socket, datagram, sizeof datagram, &from);
        }
    }

    void BeginConnect() override { Purge(); }

    bool AwaitEcho(char* byte, std::uint32_t ms, int& count) override {
        const std::uint32_t start = plat::GetTickCount();
        count = 0;
        while (!m_cancel && Elapsed(start) < ms) {
            if (!ReceiveOnce(byte, 1, ms - Elapsed(start), count)) {
                count = 0;
                return false;
            }
            if (count == 1 && byte[0] == kBegin) return true;
            // Before the connection only the device asked for by address may cancel it.
            if (count == 1 && byte[0] == kCancel && m_end.firstPeer.address != plat::kBroadcastAddress &&
                m_peer == m_end.firstPeer)
                return true;
            count = 0;
        }
        return true;
    }

    void Connected() override { m_peerFixed = true; }

    std::uint32_t ResendAfterMs() const override { return m_end.retransmitMs; }

    bool NothingFollows() override { return true; }  // a datagram is a unit of its own

private:
    /// Asks the socket without sleeping for up to kSpinUs. The datagram's length, or -1.
    int Spin(char* datagram, plat::SockAddrIn& from) {
        plat::Clock& clock = plat::CurrentClock();
        if (clock.IsVirtual()) return -1;
        const std::uint64_t until = clock.NowUs() + kSpinUs;
        do {
            const int length = plat::RecvFrom(m_end.socket, datagram, kDatagramMax, &from);
            if (length >= 0) return length;
            if (plat::GetLastError() != plat::ERROR_NO_DATA) return -1;
            sched_yield();
        } while (clock.NowUs() < until && !m_cancel);
        return -1;
    }

    /// Whether a datagram from from is heard (and, before the connection, who the peer is).
    bool Accept(const plat::SockAddrIn& from) {
        // A socket hears its own broadcasts; once the peer is known, nobody else is listened to.
        if (IsOwn(from)) return false;
        if (m_peerFixed && !(from == m_peer)) return false;
        if (!m_peerFixed) {
            // Until the connection, answers go to whoever spoke last; the sender keeps asking for
            // the connection at the first peer address.
            m_peer = from;
            m_heardAny = true;
        }
        return true;
    }

    bool IsOwn(const plat::SockAddrIn& from) const {
        if (from.port != m_end.local.port) return false;
        if (m_end.local.address != plat::kAnyAddress) return from.address == m_end.local.address;
        if ((from.address >> 24) == 127) return true;
        return std::find(m_end.localAddresses.begin(), m_end.localAddresses.end(), from.address) != m_end.localAddresses.end();
    }

    UdpEndpoint m_end;
    plat::SockAddrIn m_peer;
    const std::atomic<std::int32_t>& m_cancel;
    bool m_peerFixed = false;
    bool m_heardAny = false;
};

}  // namespace

std::unique_ptr<TransferLink> MakeSerialTransferLink(CCommonFunc& link, HANDLE port, const std::atomic<std::int32_t>& cancel) {
    return std::make_unique<SerialTransferLink>(link, port, cancel);
}

std::unique_ptr<TransferLink> MakeUdpTransferLink(const UdpEndpoint& endpoint, const std::atomic<std::int32_t>& cancel) {
    return std::make_unique<UdpTransferLink>(endpoint, cancel);
}

void ShowErrorNaming(plat::DWORD code, const std::string& subject) {
    CErrorSink().Show(qiv_text::CQivStringW::FromUtf8(plat::ErrorTextFor(code, subject)));
}

}  // namespace periphery_transfer
