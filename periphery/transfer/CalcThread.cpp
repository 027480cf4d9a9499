#include "periphery/transfer/CalcThread.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "periphery/transfer/StatusThread.h"
#include "periphery/transfer/TransferLink.h"
#include "periphery/transfer/TransferProtocol.h"
#include "periphery/transfer/TransferRecord.h"
#include "platform/Clock.h"
#include "qivutils/Logging.h"
#include "qivutils/Xlate.h"

using qiv_logging::LOGMESSAGE;
using namespace periphery_transfer;
namespace plat = qiv_platform;

namespace {

constexpr int kTries = 10;
/// The sender asks for the connection again after this long without the echo.
constexpr std::uint32_t kConnectRepeatMs = 3000;
/// A wait for the peer looks at the cancel flag at least this often.
constexpr std::uint32_t kSliceMs = 500;
/// Shortest time between two progress positions posted to the status thread.
constexpr std::uint32_t kProgressIntervalMs = 20;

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
    m_pCommonFunc = CreateCommonFunc(language, nullptr);
    if (!m_pCommonFunc) m_pCommonFunc = CreateCommonFunc(eLanguageVesk, nullptr);
    m_pCommonFunc->SetQuietEmptyRead(true);
    m_pCommonFunc->InitCRC();
    if (m_bUdp) {
        UdpEndpoint endpoint;
        endpoint.socket = r.socket;
        endpoint.local = r.local;
        endpoint.localAddresses = r.localAddresses;
        endpoint.firstPeer = r.peer;
        endpoint.retransmitMs = r.retransmitMs;
        endpoint.import = m_bImport != 0;
        m_pOwnLink = MakeUdpTransferLink(endpoint, m_bCancel);
    } else {
        m_pOwnLink = MakeSerialTransferLink(*m_pCommonFunc, m_hPort, m_bCancel);
    }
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
    m_pOwnLink.reset();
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
    const bool ok = RunTransfer(*m_pOwnLink, m_bImport, CStringW(m_path), CStringW(m_name));
    TransferRecord& r = Record();
    r.lastSucceeded = ok;
    plat::InterlockedExchange(r.bAbort, 0);
    r.doneEvent.Set();
}

bool CCalcThread::RunTransfer(TransferLink& link, int bImport, const CStringW& path, const CStringW& name) {
    m_pLink = &link;
    m_bImport = bImport;
    m_path = path;
    m_name = name;
    m_fileSize = 0;
    m_iCountReceive = 0;
    m_packetCount = 0;
    m_bEndPosted = false;
    m_bConnected = false;
    m_bPeerCancelled = false;
    m_bCanSent = false;
    m_bProgressPosted = false;
    const bool ok = m_bImport ? ReceiveData() : TransferData();
    // A cancel on this side always reaches the peer, whichever wait noticed it.
    if (!ok && m_bCancel && !m_bPeerCancelled && !m_bCanSent) SendControl(kCancel);
    if (!m_bEndPosted) PostState("Abort");
    DiscardPartFile();
    m_bSucceeded = ok;
    m_pLink = nullptr;
    return ok;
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

void CCalcThread::FileErrorExit(plat::DWORD error, const std::string& subject) {
    // The peer is told first, so it does not wait for us while the message is up.
    SendControl(kCancel);
    ShowErrorNaming(error, subject);
    PostState("Abort");
    DiscardPartFile();
}

void CCalcThread::DiscardPartFile() {
    m_partFile.Abandon();
    if (!m_partPath.empty()) plat::RemoveFile(m_partPath);
    m_partPath.clear();
}

// ---- transport ----------------------------------------------------------------------------------

bool CCalcThread::SendControl(char byte) {
    if (byte == kCancel) m_bCanSent = true;
    return m_pLink->Send(&byte, 1);
}

bool CCalcThread::ReceiveOnce(char* buffer, int n, std::uint32_t waitMs) {
    int count = 0;
    const bool ok = m_pLink->ReceiveOnce(buffer, n, waitMs, count);
    m_iCountReceive = count;
    return ok;
}

CCalcThread::EWait CCalcThread::WaitCommChar(char* buffer, int n, std::uint32_t limitMs) {
    m_iCountReceive = 0;
    const std::uint32_t start = plat::GetTickCount();
    while (!m_bCancel) {
        std::uint32_t slice = kSliceMs;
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
            m_pLink->BeginConnect();
            SendControl(kBegin);
            int count = 0;
            m_pLink->AwaitEcho(byte, kConnectRepeatMs, count);
            m_iCountReceive = count;
            if (m_bCancel) break;
            if (m_iCountReceive == 1 && byte[0] == kBegin) {
                m_pLink->Connected();
                m_bConnected = true;
                return true;
            }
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
        m_pLink->Purge();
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
    m_pLink->Connected();
    SendControl(kBegin);
    m_bConnected = true;
    return true;
}

bool CCalcThread::TestPackets(const char* packet, int length) {
    char reply[8] = {};
    for (int attempt = 0; attempt < kTries; ++attempt) {
        // A late or doubled reply to the previous send must not answer this one.
        m_pLink->Purge();
        if (!m_pLink->Send(packet, length)) return false;
        EWait w = WaitCommChar(reply, 1, m_pLink->ResendAfterMs());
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
        m_pLink->Drain();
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
    return m_pLink->NothingFollows();
}

bool CCalcThread::TransferData() {
    PostState("Waiting ...");
    plat::DataFile file;
    plat::DWORD error = 0;
    if (!file.OpenForRead(m_path.ToUtf8(), error)) {
        ShowErrorNaming(error, m_path.ToUtf8());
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
    // What a receive killed in mid-file left in the folder goes first (a live one keeps its lock).
    const std::string folder = m_path.ToUtf8();
    for (const std::string& stale : plat::RemoveStaleTemporaries(folder))
        LOGMESSAGE(1, "ReceiveData: removed the unfinished file %s of an earlier receive", stale.c_str());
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
    m_path = m_path + CStringW("/") + name;
    m_fileSize = size;
    PostStatusText(eStatusFileName, name);
    PostStatusText(eStatusFileSize, SizeText(size));
    PostProgress(eProgressSteps, m_fileSize / kProgressDivisor);
    LOGMESSAGE(1, "ReceiveData:FileName: %s", m_path.ToUtf8().c_str());

    // The file is written under a temporary name and takes its real name only when complete.
    const std::string target = m_path.ToUtf8();
    plat::DWORD error = 0;
    if (!m_partFile.CreateUniqueIn(folder, plain, m_partPath, error)) {
        m_partPath.clear();
        LOGMESSAGE(1, "ComPort handle is invalid");
        FileErrorExit(error, error == plat::ERROR_PATH_NOT_FOUND ? folder : target);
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
            FileErrorExit(error, target);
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
    if (!m_partFile.Flush(error) || (m_partFile.Close(), !plat::ReplaceFile(m_partPath, target, error))) {
        LOGMESSAGE(1, "ReceiveData: the received file cannot be stored - error=%u", error);
        // The sender has ended already: nobody to tell.
        ShowErrorNaming(error, target);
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
