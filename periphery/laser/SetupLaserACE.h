// CSetupLaserACE: a laser range finder, on a controller port or on a receiver port through the daisy
// chain. It connects, asks the user to fire the laser, and hands each measurement line the laser
// sends to the host as text; it does not read the measurement, it only checks that a line of more
// than ten characters arrived.
#pragma once
#include "periphery/daisy/DaisyMode.h"
#include "periphery/daisy/SetupDevice.h"
#include "periphery/link/PeripheryTypes.h"
#include "qivutils/QivString.h"

class CSetupLaserACE : public CSetupDevice {
public:
    using CStringA = qiv_text::CQivStringT<char>;
    using CStringW = qiv_text::CQivStringW;

    /// A range finder without window, port or daisy chain yet (SetParameter, SetWindow follow).
    explicit CSetupLaserACE(EReceiverLanguage language);
    /// Deletes the daisy-chain object (an open tunnel stays open) and closes a port it opened.
    ~CSetupLaserACE() override;
    /// A copy has its own command object and the same settings; it holds no daisy-chain object and
    /// no port it would close.
    CSetupLaserACE(const CSetupLaserACE& other);
    CSetupLaserACE& operator=(const CSetupLaserACE& other);

    /// The controller link, the laser's port (a receiver port code and its rate, used with the
    /// chain), a handle the host opened (or INVALID_HANDLE_VALUE: the port is opened here) and
    /// whether the laser is behind the receiver (daisy non-zero).
    void SetParameter(const CommSettings& masterCom, const CommSettings& laserCom, HANDLE port, int daisy);
    /// The window status texts go to.
    void SetWindow(HWND notifyWnd);
    /// Opens (or adopts) the port, opens the chain when the laser is behind the receiver, and asks
    /// the user to fire. 1 on success.
    int StartLaserACE();
    /// Reads what the laser sent within about 1.2 s into measurement (the text is replaced by every
    /// read that succeeds). 1 when it was more than 10 characters.
    int ReadLaserData(CStringW& measurement);
    /// Clears the status text, closes the chain and the port. Always 1; harmless when repeated.
    int StopLaserACE();

private:
    CDaisyMode* m_pDaisyMode = nullptr;
    HANDLE m_hPort = INVALID_HANDLE_VALUE;
    CStringA m_slavePort{"a"};
    CStringA m_masterPort{"a"};
    CommSettings m_masterCom;
    CommSettings m_slaveCom;
    int m_bUseDaisy = 0;
    std::uint32_t m_slaveBaud = 9600;
};
