// CCalcThread: the worker thread of a file transfer. It runs the transfer protocol (connection,
// file information, data packets, end) over the serial port or the UDP socket of the transfer
// record, and owns the status thread to which it reports texts and progress. Started and ended by
// CIEDevice; message 3527 runs the transfer.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "periphery/link/CommonFunc.h"
#include "platform/DataFile.h"
#include "platform/Socket.h"
#include "platform/Sync.h"
#include "platform/UiThread.h"
#include "qivutils/QivString.h"

class CStatusThread;

class CCalcThread : public qiv_platform::UiThread {
public:
    using CStringW = qiv_text::CQivStringW;

    /// A worker for the transfer described by the transfer record, with its own link object of the
    /// given receiver language.
    explicit CCalcThread(int language);
    /// Ends and deletes the status thread, closes the UDP socket of the record, deletes the link.
    ~CCalcThread() override;

    /// True once the status thread has shown "Final" or "Abort".
    virtual int IsFinished();
    /// Sets the finished flag (the status thread's interlocked exchange).
    void SetFinished();
    /// Sets the cancel flag (the status dialog's Cancel).
    void RequestCancel();
    /// Set together with the finished flag, for waiting on it.
    qiv_platform::Event& FinishedEvent() { return m_finishedEvent; }
    /// True when the last transfer of this worker moved the whole file ("Final").
    bool Succeeded() const { return m_bSucceeded; }

    // Protocol state.
    HANDLE m_hPort;
    int m_bImport;
    int m_fileSize = 0;
    int m_iCountReceive = 0;
    CStringW m_path;
    CStatusThread* m_pStatusThread = nullptr;
    std::atomic<std::int32_t> m_bCancel{0};
    std::atomic<std::int32_t> m_bFinished{0};
    int m_packetCount = 0;
    CCommonFunc* m_pCommonFunc = nullptr;

protected:
    bool InitInstance() override;
    void OnThreadMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) override;

private:
    enum class EWait { Data, TimedOut, Cancelled, Failed };
    enum class EPacket { Accepted, Exit, Failed };

    void OnStartTransfer();
    bool TransferData();
    bool ReceiveData();
    bool FirstConnect();
    /// Sender: sends the packet until it is acknowledged (ten sends at most).
    bool TestPackets(const char* packet, int length);
    /// Receiver: waits for a packet of exactly expected bytes and acknowledges it (ten tries).
    /// True for an accepted packet; got also tells a lone ETX from a failure.
    bool TestPackets(char* buffer, int expected, EPacket& got);
    EPacket ReceivePacket(char* buffer, int expected);
    /// Receiver, at the end of the file: true for a lone ETX.
    bool WaitForExit();
    /// Receives until something arrives, the limit passes or a cancel is seen (which sends CAN
    /// and shows "Abort").
    EWait WaitCommChar(char* buffer, int n, std::uint32_t limitMs = qiv_platform::INFINITE);

    // Transport.
    bool SendControl(char byte);
    bool SendPacket(const char* data, int length);
    /// One receive of up to n bytes into buffer; sets m_iCountReceive. False on an I/O error.
    bool ReceiveOnce(char* buffer, int n, std::uint32_t waitMs);
    /// Discards what is waiting on the port or the socket.
    void PurgeInput();
    /// Reads and drops input until the line has been quiet for a moment (bounded).
    void DrainInput();
    bool SendThroughNet(const char* data, int length);
    /// Waits up to waitMs for one datagram from the peer; false on an I/O error.
    bool ReceiveThroughNet(char* buffer, int n, std::uint32_t waitMs);
    bool IsOwnDatagram(const qiv_platform::SockAddrIn& from) const;
    /// Sleeps on the clock in short steps; false when a cancel came meanwhile.
    bool SleepUnlessCancelled(std::uint32_t ms);

    // Reporting.
    void PostStatusText(int code, const CStringW& text);
    void PostState(const char* text);
    void PostProgress(int code, int value);
    void ErrorExit(int warningId);
    CStringW SizeText(long long size) const;
    void DiscardPartFile();

    bool m_bUdp = false;
    qiv_platform::SOCKET m_socket = qiv_platform::INVALID_SOCKET;
    qiv_platform::SockAddrIn m_peer;       // where datagrams go
    qiv_platform::SockAddrIn m_firstPeer;  // where the connection is asked for
    bool m_bHeardAny = false;              // a datagram came (m_peer is its source)
    bool m_bPeerFixed = false;
    qiv_platform::SockAddrIn m_local;
    std::vector<std::uint32_t> m_localAddresses;
    std::uint32_t m_retransmitMs = 1000;
    CStringW m_name;

    bool m_bConnected = false;    // the SOH exchange is done: the peer waits for us
    bool m_bPeerCancelled = false;  // the peer sent CAN
    bool m_bCanSent = false;
    bool m_bEndPosted = false;    // "Final" or "Abort" posted
    bool m_bSucceeded = false;
    bool m_bProgressPosted = false;
    std::uint32_t m_lastProgressTick = 0;
    qiv_platform::Event m_finishedEvent{true, false};
    qiv_platform::DataFile m_partFile;
    std::string m_partPath;
};
