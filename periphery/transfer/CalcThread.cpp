#include "periphery/transfer/CalcThread.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "periphery/transfer/StatusThread.h"
#include "periphery/transfer/TransferProtocol.h"
#include "periphery/transfer/TransferRecord.h"
#include "platform/Clock.h"
#include "platform/Serial.h"
#include "qivutils/Logging.h"
#include "qivutils/Xlate.h"

using qiv_logging::LOGMESSAGE;
using namespace periphery_transfer;
namespace plat = qiv_platform;

namespace {

constexpr int kTries = 10;
/// The sender asks for the connection again after this long without the echo.
constexpr std::uint32_t kConnectRepeatMs = 3000;
/// A UDP receive waits on the socket at most this long before it looks at the cancel flag again.
constexpr std::uint32_t kNetSliceMs = 500;
/// Input counts as over once the line has been quiet this long...
constexpr std::uint32_t kQuietMs = 50;
/// ...and a drain gives up after this long on a line that never gets quiet.
constexpr std::uint32_t kDrainLimitMs = 2000;
/// Shortest time between two progress positions posted to the status thread.
constexpr std::uint32_t kProgressIntervalMs = 20;
/// Largest datagram looked at; anything longer is a wrong packet anyway.
constexpr int kDatagramMax = 2048;

std::uint32_t Elapsed(std::uint32_t since) { return plat::GetTickCount() - since; }

}  // namespace

CCalcThread::CCalcThread(int language) {
    TransferRecord& r = Record();
    m_hPort = r.hPort;
    m_bImport = r.bImport;
    m_path = r.path;
    m_name = r.name;
    m_bCancel = r.bAbort.load();
    m_bFinished = 0;
    m_packetCount = 0;
    m_bUdp = r.bUdp;
    m_socket = r.socket;
    m_peer = r.peer;
    m_firstPeer = r.peer;
    m_local = r.local;
    m_localAddresses = r.localAddresses;
    m_retransmitMs = r.retransmitMs;
    m_pCommonFunc = CreateCommonFunc(language, nullptr);
    if (!m_pCommonFunc) m_pCommonFunc = CreateCommonFunc(eLanguageVesk, nullptr);
    m_pCommonFunc->SetQuietEmptyRead(true);
    m_pCommonFunc->InitCRC();
}

CCalcThread::~CCalcThread() {
    StopAndJoin();
    if (m_pStatusThread) {
        m_pStatusThread->StopAndJoin();
        delete m_pStatusThread;
        m_pStatusThread = nullptr;
    }
    if (m_bUdp) {
        TransferRecord& r = Record();
        if (plat::CloseSocket(r.socket) != 0) {
            m_pCommonFunc->ShowError(plat::GetLastError());
            LOGMESSAGE(1, "~CCalcThread: closesocket failed");
        }
        r.socket = plat::INVALID_SOCKET;
        if (plat::WSACleanup() != 0) {
            m_pCommonFunc->ShowError(plat::GetLastError());
            LOGMESSAGE(1, "~CCalcThread: WSACleanup failed");
        }
    }
    DiscardPartFile();
    delete m_pCommonFunc;
}

int CCalcThread::IsFinished() { return m_bFinished.load(); }

void CCalcThread::SetFinished() {
    plat::InterlockedExchange(m_bFinished, 1);
    m_finishedEvent.Set();
}

void CCalcThread::RequestCancel() { plat::InterlockedExchange(m_bCancel, 1); }

bool CCalcThread::InitInstance() {
    m_pStatusThread = new CStatusThread(nullptr, this);
    if (m_pStatusThread->CreateThread())
        m_pStatusThread->WaitForEventOrEnd(CStatusThread::g_StartStatusThreadEvent);
    else
        LOGMESSAGE(1, "CCalcThread::InitInstance: the status thread could not be started");
    if (!m_pStatusThread->PostThreadMessage(UM_CREATE_STATUS_DIALOG, 0, 0))
        LOGMESSAGE(1, "CCalcThread::InitInstance: the status dialog could not be created");
    PostStatusText(eStatusCaption, CStringW(m_bImport ? "Import file" : "Export file"));
    Record().startedEvent.Set();
    return true;
}

void CCalcThread::OnThreadMessage(std::uint32_t msg, std::uintptr_t, std::intptr_t) {
    if (msg == UM_START_TRANSFER) OnStartTransfer();
}

void CCalcThread::OnStartTransfer() {
    m_bEndPosted = false;
    m_bConnected = false;
    m_bPeerCancelled = false;
    m_bCanSent = false;
    const bool ok = m_bImport ? ReceiveData() : TransferData();
    // A cancel on this side always reaches the peer, whichever wait noticed it.
    if (!ok && m_bCancel && !m_bPeerCancelled && !m_bCanSent) SendControl(kCancel);
    if (!m_bEndPosted) PostState("Abort");
    m_bSucceeded = ok;
    TransferRecord& r = Record();
    r.lastSucceeded = ok;
    plat::InterlockedExchange(r.bAbort, 0);
    r.doneEvent.Set();
}

// ---- reporting ----------------------------------------------------------------------------------

void CCalcThread::PostStatusText(int code, const CStringW& text) {
    auto* heap = new CStringW(Xlate(text));
    if (!m_pStatusThread ||
        !m_pStatusThread->PostThreadMessage(UM_SET_STATUS_PARAM, static_cast<std::uintptr_t>(code),
                                            reinterpret_cast<std::intptr_t>(heap)))
        delete heap;
}

void CCalcThread::PostState(const char* text) {
    if (std::strcmp(text, "Final") == 0 || std::strcmp(text, "Abort") == 0) m_bEndPosted = true;
    PostStatusText(eStatusState, CStringW(text));
}

void CCalcThread::PostProgress(int code, int value) {
    if (code == eProgressPosition && value != 0) {
        // On a fast link the packets come faster than a dialog can show them: the position goes
        // at most every 20 ms (every packet at serial rates), and the last one always goes after
        // the loop.
        const std::uint32_t now = plat::GetTickCount();
        if (m_bProgressPosted && now - m_lastProgressTick < kProgressIntervalMs) return;
        m_bProgressPosted = true;
        m_lastProgressTick = now;
    }
    if (m_pStatusThread)
        m_pStatusThread->PostThreadMessage(UM_INIT_PROGRESS, static_cast<std::uintptr_t>(code), value);
}

CCalcThread::CStringW CCalcThread::SizeText(long long size) const {
    CStringW text;
    text.Format(u"%lld %s", size, Xlate(CStringW("bytes")).GetString());
    return text;
}

void CCalcThread::ErrorExit(int warningId) {
    if (!m_bCancel) {
        // The peer is told first, so it does not wait for us while the warning is up.
        if (m_bConnected) SendControl(kCancel);
        m_pCommonFunc->ShowWarning(warningId);
    }
    PostState("Abort");
}

void CCalcThread::DiscardPartFile() {
    m_partFile.Close();
    if (!m_partPath.empty()) plat::RemoveFile(m_partPath);
    m_partPath.clear();
}

// ---- transport ----------------------------------------------------------------------------------

bool CCalcThread::SleepUnlessCancelled(std::uint32_t ms) {
    const std::uint32_t start = plat::GetTickCount();
    while (!m_bCancel) {
        const std::uint32_t gone = Elapsed(start);
        if (gone >= ms) return true;
        plat::Sleep(std::min<std::uint32_t>(100, ms - gone));
    }
    return false;
}

bool CCalcThread::SendControl(char byte) {
    if (byte == kCancel) m_bCanSent = true;
    if (m_bUdp) return SendThroughNet(&byte, 1);
    return m_pCommonFunc->SendCmd(m_hPort, byte, 1);
}

bool CCalcThread::SendPacket(const char* data, int length) {
    if (m_bUdp) return SendThroughNet(data, length);
    return m_pCommonFunc->SendCmd(m_hPort, data, length);
}

bool CCalcThread::SendThroughNet(const char* data, int length) {
    const plat::SockAddrIn to = (m_bPeerFixed || (m_bImport && m_bHeardAny)) ? m_peer : m_firstPeer;
    for (;;) {
        int sent = plat::SendTo(m_socket, data, static_cast<std::size_t>(length), to);
        if (sent == length) return true;
        LOGMESSAGE(1, "SendThroughNet: sendto failed");
        if (m_bCancel && data[0] != kCancel) return false;
        if (!SleepUnlessCancelled(500)) return false;
    }
}

bool CCalcThread::IsOwnDatagram(const plat::SockAddrIn& from) const {
    if (from.port != m_local.port) return false;
    if (m_local.address != plat::kAnyAddress) return from.address == m_local.address;
    if ((from.address >> 24) == 127) return true;
    return std::find(m_localAddresses.begin(), m_localAddresses.end(), from.address) != m_localAddresses.end();
}

bool CCalcThread::ReceiveThroughNet(char* buffer, int n, std::uint32_t waitMs) {
    m_iCountReceive = 0;
    const std::uint32_t start = plat::GetTickCount();
    char datagram[kDatagramMax];
    for (;;) {
        const std::uint32_t gone = Elapsed(start);
        if (gone >= waitMs || m_bCancel) return true;
        int ready = plat::WaitSocketReadable(m_socket, std::min(kNetSliceMs, waitMs - gone));
        if (ready < 0) {
            LOGMESSAGE(1, "ReceiveThroughNet: recvfrom failed");
            SleepUnlessCancelled(kNetSliceMs);
            return true;
        }
        if (ready == 0) continue;
        plat::SockAddrIn from;
        int length = plat::RecvFrom(m_socket, datagram, sizeof datagram, &from);
        if (length < 0) {
            if (plat::GetLastError() == plat::ERROR_NO_DATA) continue;
            LOGMESSAGE(1, "ReceiveThroughNet: recvfrom failed");
            SleepUnlessCancelled(kNetSliceMs);
            return true;
        }
        // A socket hears its own broadcasts; once the peer is known, nobody else is listened to.
        if (IsOwnDatagram(from)) continue;
        if (m_bPeerFixed && !(from == m_peer)) continue;
        if (!m_bPeerFixed) {
            // Until the connection, answers go to whoever spoke last; the sender keeps asking
            // for the connection at the first peer address.
            m_peer = from;
            m_bHeardAny = true;
        }
        std::memcpy(buffer, datagram, static_cast<std::size_t>(std::min({length, n, kDatagramMax})));
        // The datagram's real length, so a packet of the wrong size is seen as such.
        m_iCountReceive = length;
        return true;
    }
}

bool CCalcThread::ReceiveOnce(char* buffer, int n, std::uint32_t waitMs) {
    if (m_bUdp) return ReceiveThroughNet(buffer, n, waitMs);
    int count = 0;
    bool ok = m_pCommonFunc->ReceiveCmdInTransfer(m_hPort, buffer, n, count);
    m_iCountReceive = count;
    return ok;
}

void CCalcThread::PurgeInput() {
    if (!m_bUdp) {
        plat::PurgeComm(m_hPort, plat::PURGE_RXABORT | plat::PURGE_RXCLEAR);
        return;
    }
    char datagram[kDatagramMax];
    plat::SockAddrIn from;
    while (plat::RecvFrom(m_socket, datagram, sizeof datagram, &from) >= 0) {
    }
}

void CCalcThread::DrainInput() {
    const std::uint32_t start = plat::GetTickCount();
    if (m_bUdp) {
        char datagram[kDatagramMax];
        while (!m_bCancel && Elapsed(start) < kDrainLimitMs) {
            if (plat::WaitSocketReadable(m_socket, kQuietMs) <= 0) return;
            plat::SockAddrIn from;
            plat::RecvFrom(m_socket, datagram, sizeof datagram, &from);
        }
        return;
    }
    plat::CommTimeouts saved;
    if (!plat::GetCommTimeouts(m_hPort, &saved)) return;
    // Wait up to the quiet time for a first byte, then take what is there.
    const plat::CommTimeouts quiet{plat::MAXDWORD, plat::MAXDWORD, kQuietMs, 0, 0};
    if (plat::SetCommTimeouts(m_hPort, &quiet)) {
        char chunk[256];
        while (!m_bCancel && Elapsed(start) < kDrainLimitMs) {
            plat::DWORD got = 0;
            if (!plat::ReadFile(m_hPort, chunk, sizeof chunk, &got) || got == 0) break;
        }
    }
    plat::SetCommTimeouts(m_hPort, &saved);
}

CCalcThread::EWait CCalcThread::WaitCommChar(char* buffer, int n, std::uint32_t limitMs) {
    m_iCountReceive = 0;
    const std::uint32_t start = plat::GetTickCount();
    while (!m_bCancel) {
        std::uint32_t slice = kNetSliceMs;
        if (limitMs != plat::INFINITE) {
            const std::uint32_t gone = Elapsed(start);
            if (gone >= limitMs) return EWait::TimedOut;
            slice = std::min(slice, limitMs - gone);
        }
        if (!ReceiveOnce(buffer, n, slice)) {
            // A port that fails to read will not recover by itself: the transfer ends.
            return EWait::Failed;
        }
        if (m_bCancel) break;
        if (m_iCountReceive > 0) return EWait::Data;
    }
    LOGMESSAGE(1, "CCalcThread::WaitCommChar() Cancel");
    SendControl(kCancel);
    PostState("Abort");
    return EWait::Cancelled;
}

// ---- protocol -----------------------------------------------------------------------------------

bool CCalcThread::FirstConnect() {
    char byte[8] = {};
    if (!m_bImport) {
        for (;;) {
            PurgeInput();
            if (!m_bUdp) {
                plat::PurgeComm(m_hPort, plat::PURGE_TXABORT | plat::PURGE_TXCLEAR);
                LOGMESSAGE(1, "FirstConnect: SendCmd BEGIN");
            }
            SendControl(kBegin);
            if (m_bUdp) {
                // The echo is waited for on the socket; SOH goes again after the same 3 s.
                const std::uint32_t start = plat::GetTickCount();
                while (!m_bCancel && Elapsed(start) < kConnectRepeatMs) {
                    if (!ReceiveOnce(byte, 1, kConnectRepeatMs - Elapsed(start))) break;
                    if (m_iCountReceive == 1 && byte[0] == kBegin) {
                        m_bPeerFixed = true;
                        m_bConnected = true;
                        return true;
                    }
                    // Before the connection only the device asked for by address may cancel it.
                    if (m_iCountReceive == 1 && byte[0] == kCancel && m_firstPeer.address != plat::kBroadcastAddress &&
                        m_peer == m_firstPeer)
                        break;
                    m_iCountReceive = 0;
                }
            } else {
                if (!SleepUnlessCancelled(kConnectRepeatMs)) break;
                ReceiveOnce(byte, 1, 0);
                if (m_iCountReceive == 1 && byte[0] == kBegin && !m_bCancel) {
                    m_bConnected = true;
                    return true;
                }
            }
            if (m_bCancel) break;
            if (m_iCountReceive == 1 && byte[0] == kCancel) {
                // The peer gave up before the connection.
                m_bPeerCancelled = true;
                plat::InterlockedExchange(m_bCancel, 1);
                PostState("Abort");
                return false;
            }
        }
        LOGMESSAGE(1, "FirstConnect: Cancel");
        SendControl(kCancel);
        PostState("Abort");
        return false;
    }

    for (;;) {
        PurgeInput();
        if (WaitCommChar(byte, 1) != EWait::Data) {
            LOGMESSAGE(1, "FirstConnect: WaitCommChar is failed");
            return false;
        }
        if (m_iCountReceive == 1 && byte[0] == kCancel) {
            LOGMESSAGE(1, "FirstConnect: Byte = %c, m_iCountReceive = %d", byte[0], m_iCountReceive);
            m_bPeerCancelled = true;
            plat::InterlockedExchange(m_bCancel, 1);
            return false;
        }
        if (m_iCountReceive == 1 && byte[0] == kBegin) break;
        SendControl(kNak);
    }
    m_bPeerFixed = true;
    SendControl(kBegin);
    m_bConnected = true;
    return true;
}

bool CCalcThread::TestPackets(const char* packet, int length) {
    char reply[8] = {};
    for (int attempt = 0; attempt < kTries; ++attempt) {
        // A late or doubled reply to the previous send must not answer this one.
        PurgeInput();
        if (!SendPacket(packet, length)) return false;
        EWait w = WaitCommChar(reply, 1, m_bUdp ? m_retransmitMs : plat::INFINITE);
        if (w == EWait::Cancelled || w == EWait::Failed) return false;
        if (w == EWait::TimedOut) continue;  // no answer: the packet or its answer was lost
        if (m_iCountReceive == 1 && reply[0] == kAck) return true;
        if (reply[0] == kCancel) {
            m_bPeerCancelled = true;
            plat::InterlockedExchange(m_bCancel, 1);
            return false;
        }
    }
    return false;
}

bool CCalcThread::TestPackets(char* buffer, int expected, EPacket& got) {
    got = ReceivePacket(buffer, expected);
    return got == EPacket::Accepted;
}

CCalcThread::EPacket CCalcThread::ReceivePacket(char* buffer, int expected) {
    const CrcFunction crc = [this](const void* data, int length) { return m_pCommonFunc->ComputeCRC(0, data, length); };
    for (int attempt = 0; attempt < kTries; ++attempt) {
        std::memset(buffer, 0, static_cast<std::size_t>(expected));
        if (WaitCommChar(buffer, expected) != EWait::Data) return EPacket::Failed;
        if (m_iCountReceive == 1 && buffer[0] == kExit) return EPacket::Exit;
        if (m_iCountReceive == 1 && buffer[0] == kCancel) {
            m_bPeerCancelled = true;
            plat::InterlockedExchange(m_bCancel, 1);
            return EPacket::Failed;
        }
        if (CheckPacket(crc, buffer, m_iCountReceive, expected) == EPacketCheck::Ok) {
            SendControl(kAck);
            return EPacket::Accepted;
        }
        // Whatever is still coming belongs to the refused packet, not to the next one.
        DrainInput();
        SendControl(kNak);
    }
    return EPacket::Failed;
}

bool CCalcThread::WaitForExit() {
    char byte[8] = {};
    if (WaitCommChar(byte, 1) != EWait::Data) return false;
    if (m_iCountReceive == 1 && byte[0] == kCancel) {
        m_bPeerCancelled = true;
        plat::InterlockedExchange(m_bCancel, 1);
        return false;
    }
    if (m_iCountReceive != 1 || byte[0] != kExit) return false;
    if (!m_bUdp) {
        // A lone ETX: nothing follows it (a data byte of 0x03 would be followed by the rest of its
        // packet).
        plat::CommTimeouts saved;
        if (plat::GetCommTimeouts(m_hPort, &saved)) {
            const plat::CommTimeouts quiet{plat::MAXDWORD, plat::MAXDWORD, kQuietMs, 0, 0};
            plat::SetCommTimeouts(m_hPort, &quiet);
            char next[16];
            plat::DWORD got = 0;
            bool read = plat::ReadFile(m_hPort, next, sizeof next, &got);
            plat::SetCommTimeouts(m_hPort, &saved);
            if (read && got > 0) {
                DrainInput();
                return false;
            }
        }
    }
    return true;
}

bool CCalcThread::TransferData() {
    PostState("Waiting ...");
    plat::DataFile file;
    plat::DWORD error = 0;
    if (!file.OpenForRead(m_path.ToUtf8(), error)) {
        m_pCommonFunc->ShowError(error);
        LOGMESSAGE(1, "TransferData: ComPort handle is invalid");
        PostState("Abort");
        return false;
    }
    const long long size = file.Size(error);
    char info[kInfoPacketSize];
    char payload[kPayloadSize];
    const CrcFunction crc = [this](const void* data, int length) { return m_pCommonFunc->ComputeCRC(0, data, length); };
    if (size < 0 || !BuildInfoPayload(m_name, size, payload)) {
        LOGMESSAGE(1, "TransferData: the file name and size do not fit the file information");
        ErrorExit(19608);
        return false;
    }
    MakePacket(crc, payload, kPayloadSize, info);
    m_fileSize = static_cast<int>(size);
    PostStatusText(eStatusFileName, m_name);
    PostStatusText(eStatusFileSize, SizeText(size));
    plat::Sleep(100);
    PostProgress(eProgressSteps, m_fileSize / kProgressDivisor);

    if (!FirstConnect()) {
        if (!m_bCanSent && !m_bPeerCancelled) SendControl(kCancel);
        ErrorExit(19604);
        LOGMESSAGE(1, "TransferData: FirstConnect is failed");
        return false;
    }
    if (!TestPackets(info, kInfoPacketSize)) {
        ErrorExit(19608);
        LOGMESSAGE(1, "TransferData: TestPackets is failed");
        return false;
    }

    PostState("Uploading...");
    char data[kPayloadSize];
    char packet[kPacketSize];
    int sent = 0;
    while (sent < m_fileSize) {
        // Exactly the announced size goes, whatever the file does meanwhile.
        const int n = std::min(kPayloadSize, m_fileSize - sent);
        const long got = file.Read(data, static_cast<std::size_t>(n), error);
        if (got != n) {
            LOGMESSAGE(1, "TransferData: ReadFile failed - the file ended before its announced size");
            ErrorExit(19621);
            return false;
        }
        const int length = MakePacket(crc, data, n, packet);
        if (!TestPackets(packet, length)) {
            ErrorExit(19621);
            LOGMESSAGE(1, "TransferData: TestPackets after ParseFile is failed");
            return false;
        }
        sent += n;
        ++m_packetCount;
        PostProgress(eProgressPosition, m_packetCount);
    }
    SendControl(kExit);
    LOGMESSAGE(1, "TransferData: Exiting");
    m_bProgressPosted = false;
    PostProgress(eProgressPosition, m_packetCount);
    PostState("Final");
    return true;
}

bool CCalcThread::ReceiveData() {
    PostState("Waiting ...");
    if (!FirstConnect()) {
        LOGMESSAGE(1, "ReceiveData: FirstConnect is failed");
        ErrorExit(19604);
        return false;
    }
    char info[kPacketSize];
    EPacket first;
    if (!TestPackets(info, kInfoPacketSize, first)) {
        LOGMESSAGE(1, "ReceiveData: TestPackets is failed");
        ErrorExit(19608);
        return false;
    }
    std::string announced, plain;
    int size = 0;
    if (!ParseInfoPayload(info, kPayloadSize, announced, size) || !PlainFileName(announced, plain)) {
        LOGMESSAGE(1, "ReceiveData: the file information is not valid");
        ErrorExit(19608);
        return false;
    }
    const CStringW name = CStringW::FromUtf8(plain);
    const std::string folder = m_path.ToUtf8();
    m_path = m_path + CStringW("/") + name;
    m_fileSize = size;
    PostStatusText(eStatusFileName, name);
    PostStatusText(eStatusFileSize, SizeText(size));
    PostProgress(eProgressSteps, m_fileSize / kProgressDivisor);
    LOGMESSAGE(1, "ReceiveData:FileName: %s", m_path.ToUtf8().c_str());

    // The file is written under a temporary name and takes its real name only when complete.
    plat::DWORD error = 0;
    if (!m_partFile.CreateUniqueIn(folder, plain, m_partPath, error)) {
        m_partPath.clear();
        LOGMESSAGE(1, "ComPort handle is invalid");
        SendControl(kCancel);
        m_pCommonFunc->ShowError(error);
        PostState("Abort");
        return false;
    }

    PostState("Loading...");
    char packet[kPacketSize];
    int remaining = m_fileSize;
    while (remaining > 0) {
        const int expected = std::min(remaining, kPayloadSize) + kTrailerSize;
        EPacket got;
        if (!TestPackets(packet, expected, got)) {
            if (got == EPacket::Exit)
                LOGMESSAGE(1, "ReceiveData: EXIT came with %d bytes still to receive", remaining);
            LOGMESSAGE(1, "ReceiveData: TestPackets block is failed");
            ErrorExit(19622);
            DiscardPartFile();
            return false;
        }
        ++m_packetCount;
        PostProgress(eProgressPosition, m_packetCount);
        const int n = expected - kTrailerSize;
        if (!m_partFile.Write(packet, static_cast<std::size_t>(n), error)) {
            LOGMESSAGE(1, "ReceiveData: WriteFile failed - error=%u", error);
            SendControl(kCancel);
            m_pCommonFunc->ShowError(error);
            PostState("Abort");
            DiscardPartFile();
            return false;
        }
        remaining -= n;
    }
    if (!WaitForExit()) {
        LOGMESSAGE(1, "ReceiveData: TestPackets: EXIT was not received");
        ErrorExit(19622);
        DiscardPartFile();
        return false;
    }
    const std::string target = m_path.ToUtf8();
    if (!m_partFile.Flush(error) || (m_partFile.Close(), !plat::ReplaceFile(m_partPath, target, error))) {
        LOGMESSAGE(1, "ReceiveData: the received file cannot be stored - error=%u", error);
        m_pCommonFunc->ShowError(error);
        PostState("Abort");
        DiscardPartFile();
        return false;
    }
    m_partPath.clear();
    Record().lastReceivedPath = m_path;
    LOGMESSAGE(1, "ReceiveData: Exiting");
    m_bProgressPosted = false;
    PostProgress(eProgressPosition, m_packetCount);
    PostState("Final");
    return true;
}
