// CIEDevice: the entry point of a file transfer with an external device. The host names a serial
// port (or the network, PortNetwork), a direction, a path and a name, and calls ToFromDevice, which
// prepares the transport, starts the worker thread (CCalcThread, which owns the status dialog's
// thread) and blocks until the worker has ended.
#pragma once
#include "periphery/link/CommonFunc.h"
#include "periphery/link/PeripheryTypes.h"
#include "qivutils/QivString.h"

/// One file transfer as the host asks for it (see the top of this file).
class CIEDevice {
public:
    using CStringW = qiv_text::CQivStringW;

    /// port: a controller COM number, or qiv_df::PortNetwork for UDP. bImport: nonzero receives a
    /// file into the folder path; zero sends the file at path under the announced name. Clears the
    /// record's abort flag unless a transfer is running.
    CIEDevice(qiv_df::ECommPort port, int bImport, const CStringW& path, const CStringW& name);
    /// Closes the serial port (if it was opened) and deletes the link object.
    ~CIEDevice();
    /// Not copyable: the object owns its port.
    CIEDevice(const CIEDevice&) = delete;
    CIEDevice& operator=(const CIEDevice&) = delete;

    /// Runs one transfer. The serial port is opened with the line settings and its queued input
    /// discarded; the network end is a non-blocking broadcast UDP socket bound as the settings say
    /// (a failure shows its error). 0 when the transport could not be prepared (or another transfer
    /// is running, or there is neither path nor name); else 1 once the worker has ended, whatever
    /// the transfer's outcome.
    int ToFromDevice();

    /// Line settings of the serial port, applied when it is opened (default 115200 baud, 8N1).
    void SetCommSettings(const CommSettings& settings) { m_comm = settings; }
    /// True when the last ToFromDevice moved the whole file ("Final").
    bool LastTransferSucceeded() const { return m_bLastSucceeded; }
    /// The full path of the file the last import stored ("" when it stored none).
    const CStringW& LastReceivedPath() const { return m_lastReceivedPath; }

private:
    int ToFromDeviceThroughPort();
    int ToFromDeviceThroughNet();
    int SetInitialInfo();
    /// Closes the record's socket after a failed preparation.
    void CloseNet();

    CStringW m_path;
    CStringW m_name;
    HANDLE m_hPort = INVALID_HANDLE_VALUE;
    int m_bImport;
    qiv_df::ECommPort m_port;
    CommSettings m_comm;
    CCommonFunc* m_pCommonFunc = nullptr;
    bool m_bLastSucceeded = false;
    CStringW m_lastReceivedPath;
};
