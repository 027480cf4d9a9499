// CCalcThread: the worker thread of a file transfer. It runs the transfer protocol (connection,
// file information, data packets, end) over the serial port or the UDP socket of the transfer
// record, and owns the status thread to which it reports texts and progress. Started and ended by
// CIEDevice; message 3527 runs the transfer.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "periphery/link/CommonFunc.h"
#include "platform/DataFile.h"
#include "platform/Sync.h"
#include "platform/UiThread.h"
#include "qivutils/QivString.h"

class CStatusThread;
namespace periphery_transfer {
class TransferLink;
}

/// The worker thread of one file transfer (see the top of this file).
class CCalcThread : public qiv_platform::UiThread {
public:
    using CStringW = qiv_text::CQivStringW;

    /// A worker for the transfer described by the transfer record, with its own link object of the
    /// given receiver language and the record's transport (serial port or UDP socket).
    explicit CCalcThread(int language);
    /// Stops the worker, ends and deletes the status thread, closes the UDP socket of the record
    /// (and ends its network use), removes an unfinished temporary file, deletes the link.
    ~CCalcThread() override;

    /// True once the status thread has taken a state text holding "Final" or "Abort" (also when no
    /// dialog could be shown).
    virtual int IsFinished();
    /// Sets the finished flag (the status thread's interlocked exchange).
    void SetFinished();
    /// Sets the cancel flag (the status dialog's Cancel).
    void RequestCancel();
    /// Set together with the finished flag, for waiting on it.
    qiv_platform::Event& FinishedEvent() { return m_finishedEvent; }
    /// True when the last transfer of this worker moved the whole file ("Final").
    bool Succeeded() const { return m_bSucceeded; }

    /// Runs one transfer on the calling thread over link (which stays the caller's): receives a
    /// file into the folder path (bImport nonzero) or sends the file at path under name. Reports to
    /// the status thread when there is one; leaves the cancel flag as it finds it. True when the
    /// whole file went ("Final"). The worker's own start message runs this with the record's
    /// transport; it also lets the protocol be driven without the worker's threads.
    bool RunTransfer(periphery_transfer::TransferLink& link, int bImport, const CStringW& path, const CStringW& name);

    /// The protocol's state: the record's port and direction, the announced file size, the bytes
    /// of the last receive, the folder or file, the status thread, the cancel and finished flags,
    /// the packets moved and the link object.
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
    /// On the worker thread: starts the status thread, asks it for the dialog, posts the caption
    /// ("Import file" / "Export file") and sets the record's started event.
    bool InitInstance() override;
    /// UM_START_TRANSFER runs the transfer with the record's transport, stores its outcome in the
    /// record, clears the record's abort flag and sets its done event; other messages are ignored.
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
    bool SendControl(char byte);
    /// One receive of up to n bytes into buffer; sets m_iCountReceive. False on an I/O error.
    bool ReceiveOnce(char* buffer, int n, std::uint32_t waitMs);

    // Reporting.
    void PostStatusText(int code, const CStringW& text);
    void PostState(const char* text);
    void PostProgress(int code, int value);
    void ErrorExit(int warningId);
    /// Shows a failed file call naming the file, tells the peer and shows "Abort".
    void FileErrorExit(qiv_platform::DWORD error, const std::string& subject);
    CStringW SizeText(long long size) const;
    void DiscardPartFile();

    bool m_bUdp = false;
    std::unique_ptr<periphery_transfer::TransferLink> m_pOwnLink;  // the record's transport
    periphery_transfer::TransferLink* m_pLink = nullptr;           // the transport of the transfer running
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
