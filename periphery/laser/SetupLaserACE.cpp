/*
 * Connects to a laser, either directly on a port or through a receiver's daisy chain, and returns
 * its measurements as text. SetParameter supplies the settings and perhaps an open port,
 * StartLaserACE prepares the port and, if asked, the chain, ReadLaserData fetches one reply at a
 * time, and StopLaserACE takes everything down again. They share the handle m_hPort and the
 * command object from GetCommonFunc, whose ownership flag tells a port opened here from one lent
 * by the caller. The daisy mode object exists only for chained use and is created at the first
 * such start.
 */
#include "periphery/laser/SetupLaserACE.h"

#include "periphery/daisy/PeripheryDevice.h"
#include "platform/Clock.h"
#include "platform/Text.h"
#include "qivutils/Logging.h"
#include "qivutils/Xlate.h"

using qiv_logging::LOGMESSAGE;
namespace plat = qiv_platform;
using CStringA = qiv_text::CQivStringT<char>;
using CStringW = qiv_text::CQivStringW;

namespace {

constexpr char kOpeningDaisyChain[] = "Opening Daisy Chain";
constexpr char kFirePrompt[] = "Press the Fire Button on the Laser to measure";
constexpr int kCannotConnect = 19627;
constexpr int kReplyBuffer = 259;
constexpr int kShortestMeasurement = 11;
constexpr std::uint32_t kAfterCloseMs = 100;

// Both values count as no port, so StartLaserACE opens one itself in either case.
bool Valid(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }

}  // namespace

CSetupLaserACE::CSetupLaserACE(EReceiverLanguage language) : CSetupDevice(language, nullptr) {
    // Until SetParameter says otherwise, the port is one this object opens itself.
    if (CCommonFunc* link = GetCommonFunc()) link->SetOwnsPort(true);
}

CSetupLaserACE::~CSetupLaserACE() {
    delete m_pDaisyMode;
    if (CCommonFunc* link = GetCommonFunc()) link->ClosePort(m_hPort);
}

// The daisy mode pointer is left out of the copy, because each destructor deletes its own; a copy
// creates one when it is started.
CSetupLaserACE::CSetupLaserACE(const CSetupLaserACE& o)
    : CSetupDevice(o),
      m_slavePort(o.m_slavePort),
      m_masterPort(o.m_masterPort),
      m_masterCom(o.m_masterCom),
      m_slaveCom(o.m_slaveCom),
      m_bUseDaisy(o.m_bUseDaisy),
      m_slaveBaud(o.m_slaveBaud) {
    const CCommonFunc* link = GetCommonFunc();
    // Only a lent handle is shared. An owned one stays with its source, otherwise two objects
    // would close the same port.
    m_hPort = link && !link->OwnsPort() ? o.m_hPort : INVALID_HANDLE_VALUE;
}

CSetupLaserACE& CSetupLaserACE::operator=(const CSetupLaserACE& o) {
    if (this == &o) return *this;
    delete m_pDaisyMode;
    m_pDaisyMode = nullptr;
    // The old port is closed before m_hPort is overwritten, since the handle would be lost
    // afterwards.
    if (CCommonFunc* link = GetCommonFunc()) link->ClosePort(m_hPort);
    CSetupDevice::operator=(o);
    const CCommonFunc* link = GetCommonFunc();
    m_hPort = link && !link->OwnsPort() ? o.m_hPort : INVALID_HANDLE_VALUE;
    m_slavePort = o.m_slavePort;
    m_masterPort = o.m_masterPort;
    m_masterCom = o.m_masterCom;
    m_slaveCom = o.m_slaveCom;
    m_bUseDaisy = o.m_bUseDaisy;
    m_slaveBaud = o.m_slaveBaud;
    return *this;
}

void CSetupLaserACE::SetParameter(const CommSettings& masterCom, const CommSettings& laserCom, HANDLE port, int daisy) {
    CCommonFunc* link = GetCommonFunc();
    if (!link) {
        LOGMESSAGE(1, "CSetupLaserACE::SetParameter: no command object");
        return;
    }
    // A port this object opened is not dropped on the floor when another takes its place.
    if (Valid(m_hPort) && m_hPort != port && link->OwnsPort()) link->ClosePort(m_hPort);
    // Changed only after the test above, which needs to know who owned the previous port.
    // INVALID_HANDLE_VALUE means that StartLaserACE is to open the port.
    link->SetOwnsPort(port == INVALID_HANDLE_VALUE);
    m_hPort = port;
    m_masterCom = masterCom;
    m_slaveCom = laserCom;
    m_bUseDaisy = daisy;
    m_slaveBaud = laserCom.BaudRate;
    // A starting value; a chained start has GetMasterPort fill in the port actually in use.
    m_masterPort = "a";
}

void CSetupLaserACE::SetWindow(HWND notifyWnd) {
    if (CCommonFunc* link = GetCommonFunc()) link->SetNotifyWnd(notifyWnd);
}

int CSetupLaserACE::StartLaserACE() {
    CCommonFunc* link = GetCommonFunc();
    if (!link) {
        LOGMESSAGE(1, "CSetupLaserACE::StartLaserACE: no command object");
        return 0;
    }
    // A port code of another language (or none) would put a wrong port name into the receiver's
    // commands: refused before anything is sent.
    if (m_bUseDaisy && !IsReceiverPortCode(link->GetReceiverLanguage(), m_slaveCom.ComPort)) {
        LOGMESSAGE(1, "CSetupLaserACE::StartLaserACE: no receiver port for code %d", m_slaveCom.ComPort);
        return 0;
    }
    // A handle that is already there, lent or left from an earlier start, is set up with the
    // master settings instead of opening a second one.
    if (Valid(m_hPort)) {
        if (!link->InitOpenPort(m_hPort, &m_masterCom)) {
            LOGMESSAGE(1, "CSetupLaserACE::StartLaserACE: InitOpenPort failed");
            return 0;
        }
    } else {
        m_hPort = link->InitPort(&m_masterCom, 0);
    }
    if (!Valid(m_hPort)) {
        LOGMESSAGE(1, "CSetupLaserACE::StartLaserACE: InitPort failed");
        return 0;
    }
    if (m_bUseDaisy) {
        // Fills m_slavePort with the receiver's name for the laser's port, which OpenDaisyMode
        // needs below. The code was checked before the port was touched.
        link->ConvertPorts(m_slaveCom.ComPort, m_slavePort);
        // The receiver must answer before it is asked for its port or given power and chain
        // commands. A failure from here on leaves m_hPort set, so a new start reuses it, and
        // StopLaserACE still has it to close.
        if (!link->TestReceiver(m_hPort)) {
            LOGMESSAGE(1, "CSetupLaserACE::StartLaserACE: TestReceiver failed");
            link->ShowWarning(kCannotConnect);
            return 0;
        }
        if (!link->GetMasterPort(m_hPort, m_masterPort)) {
            LOGMESSAGE(1, "CSetupLaserACE::StartLaserACE: GetMasterPort failed");
            return 0;
        }
        if (!link->SetPowerState(m_hPort, 1, true, true, true)) {
            LOGMESSAGE(1, "CSetupLaserACE::StartLaserACE: SetPowerOnSlots failed");
            return 0;
        }
        SetDisplayText(Xlate(CStringW(kOpeningDaisyChain)).GetString());
        if (!m_pDaisyMode) {
            m_pDaisyMode = CDaisyMode::CreateNew(link->GetReceiverLanguage(), m_hPort, 1);
            if (!m_pDaisyMode) {
                LOGMESSAGE(1, "CSetupLaserACE::StartLaserACE: 'm_pDaisyMode' is failed");
                return 0;
            }
        }
        // The object is kept between starts while the port may have changed, so it is given the
        // current handle each time.
        m_pDaisyMode->SetPortHandle(m_hPort);
        // 13 is the carriage return. It is set before the chain opens, so that the replies are
        // split at line ends from the start.
        link->SetReplyTerminator(13);
        if (!m_pDaisyMode->OpenDaisyMode(m_masterPort, 1, m_slavePort, m_slaveBaud, 0)) {
            LOGMESSAGE(1, "CSetupLaserACE::StartLaserACE: OpenDaisyMode failed");
            // Closed even though opening failed, because some of the opening commands may already
            // have reached the receiver. The object stays for the next attempt.
            m_pDaisyMode->CloseDaisyMode(1, 0);
            return 0;
        }
    } else {
        // On its own port the laser's bytes are taken as they come, line ends and all: a chained
        // start of this object before does not leave its line cutting behind.
        link->ClearReplyTerminator();
    }
    SetDisplayText(Xlate(CStringW(kFirePrompt)).GetString());
    return 1;
}

int CSetupLaserACE::ReadLaserData(CStringW& measurement) {
    CCommonFunc* link = GetCommonFunc();
    if (!link) {
        LOGMESSAGE(1, "CSetupLaserACE::ReadLaserData: no command object");
        return 0;
    }
    char reply[kReplyBuffer];
    int count = 0;
    // When nothing is received, measurement keeps its earlier value.
    if (!link->ReceiveCmdTimed(m_hPort, reply, sizeof reply, count)) return 0;
    // The laser's bytes as they came, one text unit each.
    CStringW text;
    // The step through unsigned char matters where char is signed: byte 0xB0 would otherwise
    // become 0xFFB0 instead of 0x00B0.
    for (int i = 0; i < count; ++i) text += static_cast<unsigned short>(static_cast<unsigned char>(reply[i]));
    measurement = text;
    LOGMESSAGE(2, "CSetupLaserACE data: %s lenth = %d",
               plat::EscapeBytes(std::string_view(reply, static_cast<std::size_t>(count))).c_str(), count);
    // A reply of 10 bytes gives 0 and one of 11 gives 1. The short text has been stored in
    // measurement all the same, so callers must go by the result.
    return count >= kShortestMeasurement ? 1 : 0;
}

int CSetupLaserACE::StopLaserACE() {
    SetDisplayText(reinterpret_cast<const unsigned short*>(u""));
    // The chain is closed while the port is still open, because the closing commands travel over
    // it. The pause then gives the receiver 100 ms before the port goes away.
    if (m_bUseDaisy && m_pDaisyMode) {
        m_pDaisyMode->SetPortHandle(m_hPort);
        m_pDaisyMode->CloseDaisyMode(1, 0);
        plat::Sleep(kAfterCloseMs);
    }
    delete m_pDaisyMode;
    m_pDaisyMode = nullptr;
    if (CCommonFunc* link = GetCommonFunc()) link->ClosePort(m_hPort);
    // Forgets a lent handle as well, so a later start opens its own port unless SetParameter
    // supplies one again.
    m_hPort = INVALID_HANDLE_VALUE;
    return 1;
}
