// CSetupVantorSensor: the Vantor laser sensor, on a receiver port (reached through the daisy chain)
// or on the controller's own port. Two faces: the one-shot jobs SetSensor and StopSensor, each with
// a progress bar (stop the sensor's data, read its version, load its calibration table, set its
// gain, start its data, close the chain); and the ContData operations, with which the host drives
// the same steps one by one and then runs a blocking receive loop that decodes the sensor's binary
// frames and posts each measurement to the host window until the static stop flag is raised from
// another thread.
//
// The sensor's commands are short bodies ("P,", "z,5,") framed and judged by VantorParams
// (docs/VANTOR_FRAMING.md); the frame is decoded by periphery/laser/VantorFrame.h.
#pragma once
#include <atomic>

#include "periphery/daisy/DaisyMode.h"
#include "periphery/daisy/SetupDevice.h"
#include "periphery/link/PeripheryTypes.h"
#include "qivutils/QivString.h"
#include "qivutils/VantorParams.h"

class CSetupVantorSensor : public CSetupDevice {
public:
    using CStringA = qiv_text::CQivStringT<char>;
    using CStringW = qiv_text::CQivStringW;

    /// A sensor on the slave settings' receiver port (or on the controller port when a job runs
    /// without the daisy chain). port: a handle the host opened (kept the host's: never closed, only
    /// given back its settings), or INVALID_HANDLE_VALUE to open masterCom's port. Replies are read
    /// as lines ended by a carriage return for the object's life.
    CSetupVantorSensor(EReceiverLanguage language, const CommSettings& masterCom, CommSettings slaveCom, HANDLE port,
                       HWND notifyWnd);
    /// As above without a window and a handle.
    CSetupVantorSensor(EReceiverLanguage language, const CommSettings& masterCom, const CommSettings& slaveCom);
    /// Deletes the daisy-chain object (an open tunnel stays open) and closes a port it opened.
    ~CSetupVantorSensor() override;
    /// A copy has its own command object and the same settings; it holds no daisy-chain object and
    /// no port it would close (only a host's handle is shared, and that stays the host's).
    CSetupVantorSensor(const CSetupVantorSensor& other);
    CSetupVantorSensor& operator=(const CSetupVantorSensor& other);

    /// The one-shot set-up: progress total 24 (28 when the daisy flag in force before the call is
    /// set), connect (daisy non-zero: through the chain), stop the data, read the version into
    /// version, send the 16 calibration entries, set the gain, start the data, close the chain and
    /// show "Sensor Setup Successfully!". 1 on success; 0 at the first failure (the chain closed).
    /// unused is not read.
    int SetSensor(const VantorParams::CalibrationData* calibration, CStringW& version, int unused, int gain, int daisy);
    /// Connects, stops the sensor's data and closes the chain; progress total 8 (4 without the
    /// chain in force before the call). 1 on success.
    int StopSensor(int daisy);
    /// True once a sensor reply was a command error (never cleared).
    bool GetCmdError() const { return m_bCmdError; }

    // ---- the continuous sequence ----------------------------------------------------------------
    /// Sets the progress total (25 with the chain, 22 without) and takes one step.
    void ContData_SetProgress(bool daisy);
    /// Connects through the daisy chain. 1 on success.
    int ContData_OpenDaisyChain();
    /// Sends the 16 calibration entries. 1 on success.
    int ContData_SetCalibrationData(const VantorParams::CalibrationData* calibration);
    /// Sets the gain (unchecked), then one progress step.
    int ContData_SetGain(int gain);
    /// Selects channel index + 1 (0-3) or all channels ("F", 4); another index sends nothing and
    /// succeeds. Then one progress step.
    int ContData_SetChannel(int index);
    /// Clears the stop flag and starts the sensor's data, then one progress step.
    int ContData_StartData();
    /// The receive loop: reads the sensor's frames in passes of up to 50 one-byte reads (each
    /// waiting up to 200 ms) and posts message to the notify window for each good frame (wParam:
    /// channel - 1 as 8 bits in the low word, the status in the high word; lParam: the angle),
    /// until the stop flag is found set before a pass. Clears the flag and returns 1; 0 at once
    /// without a command object or port, and when the port fails.
    int ContData_GetContData(unsigned message);
    /// Asks the loop to stop (any thread; honoured also when asked before the loop starts).
    static void ContData_StopContData();
    /// Stops the sensor's data and drains what it still sends, then one progress step.
    int ContData_StopData();
    /// Closes the daisy chain if this object opened it.
    void ContData_CloseDaisyChain();

    /// The stop request of the continuous loop, shared by every sensor object.
    static std::atomic<bool> m_bStop;

private:
    int PrepareModemConnection(int daisy);
    void CloseDaisy();
    /// One command body: framed, sent, its reply read into reply (size bytes) and judged; two
    /// attempts. 1 on an OK reply.
    int Programming(const char* body, char* reply, int size);
    int VantorCalibration(const VantorParams::CalibrationData* calibration);
    int VantorVersion(CStringW& version);
    int VantorChannel(int index);
    int VantorGain(int gain);
    int VantorDataStart();
    int VantorDataStop();
    void SetProgressTotal(int steps);
    void UpdateProgress();
    /// Deletes the daisy-chain object, ending its tunnel first when it is still open.
    void DropDaisyMode();
    /// Logs "CLASS::where: no command object" and says whether the object has one.
    bool HasLink(const char* where) const;

    HANDLE m_hPort = INVALID_HANDLE_VALUE;
    CStringA m_masterPort{"a"};
    CStringA m_slavePort;
    std::uint32_t m_slaveBaud = 0;
    CommSettings m_masterCom;
    CommSettings m_slaveCom;
    int m_bUseDaisy = 1;
    CDaisyMode* m_pDaisyMode = nullptr;
    int m_bDaisyClosed = 0;
    bool m_bCmdError = false;
};
