// CSetupNtripClient, the object and the receiver's own NTRIP client: fields and setters, copies,
// the class-wide current instance, the shared exchange, the opening every set-up shares, and the
// firmware NTRIP operations (configure the caster, start the client, stop it). The TCP/IP and
// mobile-network operations are in SetupNtripClientMobile.cpp.
#include "periphery/network/SetupNtripClient.h"

#include <string>

#include "periphery/network/FirmwareExchange.h"
#include "periphery/network/NetworkInput.h"
#include "platform/Text.h"
#include "qivutils/Logging.h"
#include "qivutils/Xlate.h"

using qiv_logging::LOGMESSAGE;
using periphery_network::CheckText;
using periphery_network::FormatCommand;
using periphery_network::TextRule;

namespace {

// Receiver commands of the NTRIP branch. Formats carry each percent sign of the line doubled; the
// numbered identifiers ("%%6%%" -> "%6%") label the steps of a sequence.
const char kNtripOff[] = "%%%%set,/par/ntrip/mode,off\n";
const char kNtripOn[] = "%%%%set,/par/ntrip/mode,on\n";
// Unlike the numbered steps, this line and the mode and debug lines carry the empty identifier:
// four percent signs here leave two on the line. With data port b it becomes
// "%%set,/par/dev/ser/b/imode,cmd".
const char kDataPortToCommands[] = "%%%%set,/par/dev/ser/%c/imode,cmd\n";
const char kDebugOff[] = "%%%%set,/par/ntrip/debug,off\n";
const char kCasterAddress[] = "%%1%%set,/par/ntrip/caster/addr,\"%S\"\n";
const char kCasterPort[] = "%%2%%set,/par/ntrip/caster/port,%d\n";
const char kCasterUser[] = "%%3%%set,/par/ntrip/caster/user,\"%S\"\n";
const char kCasterPassword[] = "%%4%%set,/par/ntrip/caster/passwd,\"%S\"\n";
const char kDataPort[] = "%%5%%set,/par/ntrip/data/port,/dev/ser/%c\n";
const char kMountPoint[] = "%%6%%set,/par/ntrip/caster/mountpt,\"%S\"\n";
const char kNmeaOn[] = "%%7%%set,/par/ntrip/caster/nmea,10\n";
const char kNmeaOff[] = "%%7%%set,/par/ntrip/caster/nmea,0\n";
// The order is fixed by InputModeFormat, which picks by position: RTCM, CMR, RTCM3, VBF. Moving an
// entry would put the port into another format's input mode without any error.
const char* const kInputModes[4] = {"%%8%%set,/par/dev/ser/%c/imode,rtcm\n", "%%8%%set,/par/dev/ser/%c/imode,cmr\n",
                                    "%%8%%set,/par/dev/ser/%c/imode,rtcm3\n", "%%8%%set,/par/dev/ser/%c/imode,vbf\n"};
// The two identifiers go out without quotes, unlike the caster texts above, which is why CheckIds
// tests them with the Unquoted rule.
const char kUidId1[] = "%%9_1%%set,/par/nmea/id1,%S\n";
const char kUidId2[] = "%%9_2%%set,/par/nmea/id2,%S\n";
// Takes %s because the modem port is kept as a string, while the data port is a single character
// and goes through %c.
const char kUidMessage[] = "%%9_3%%em,/dev/ser/%s,/msg/nmea/UID:10\n";
// The answer to a set with the empty identifier: the receiver took it.
const char kTaken[] = "RE002%%";

constexpr int kPortCodeOffset = 96;  // port code 1 is "a"
constexpr int kDataPortCount = 4;

using CStringA = qiv_text::CQivStringT<char>;
using CStringW = qiv_text::CQivStringT<unsigned short>;

const unsigned short* W(const CStringW& s) { return s.GetString(); }

// For log lines only; what is sent to the receiver is the unescaped command.
std::string Text(const CStringA& s) { return qiv_platform::EscapeBytes(s.Buffer()); }

/// Holds the current instance until the library unloads. Made on the first SetCurrent, after the
/// platform's own state, so it is gone before that is.
struct CurrentAtUnload {
    ~CurrentAtUnload() { CSetupNtripClient::UnloadCurrent(); }
};

}  // namespace

// Owning pointer: SetCurrent and UnloadCurrent delete the object it held, so an instance handed
// over must come from new and must not be deleted elsewhere.
CSetupNtripClient* CSetupNtripClient::s_pCurrent = nullptr;

// ---- the object ---------------------------------------------------------------------------------

CSetupNtripClient::CSetupNtripClient(EReceiverLanguage lang, const CommSettings& master, RadioParameters* radio,
                                     bool disconnect, void* port, HWND notify)
    : CSetupDevice(lang, notify),
      m_hPort(static_cast<HANDLE>(port)),
      m_bConnect(!disconnect),
      m_masterCom(master),
      m_pRadio(radio) {
    // Without a handle from the host the object will open its own port and owns it. The flag is
    // kept in the command object, and CopyFrom reads it back to decide whether a copy may use the
    // same handle.
    if (m_pCommonFunc) m_pCommonFunc->SetOwnsPort(m_hPort == INVALID_HANDLE_VALUE);
    if (radio) {
        // Only port codes 1-4 name a receiver port; any other leaves the letter empty, and every
        // operation that needs it then fails before any traffic.
        if (radio->Port >= qiv_df::PortA && radio->Port <= qiv_df::PortD)
            m_slavePort = CStringA(static_cast<char>(radio->Port + kPortCodeOffset));
        m_slaveBaud = radio->BaudRate;
    } else {
        // With no radio record the letter still names a port, so CheckModemPort passes.
        // SetFirmwareMode tests the record itself and fails after the switch-off.
        m_slavePort = "c";
    }
    // 13 is the carriage return: replies are read up to it, although the commands themselves end
    // in a line feed.
    if (m_pCommonFunc) m_pCommonFunc->SetReplyTerminator(13);
}

CSetupNtripClient::~CSetupNtripClient() {
    // The daisy object belongs to this object and goes first, while the port is still open.
    delete m_pDaisyMode;
    if (m_pCommonFunc && !m_bBorrowedPort) m_pCommonFunc->ClosePort(m_hPort);
}

CSetupNtripClient::CSetupNtripClient(const CSetupNtripClient& o)
    : CSetupDevice(o), m_hPort(INVALID_HANDLE_VALUE), m_bConnect(o.m_bConnect), m_pRadio(nullptr) {
    // The base part is copied before this, because CopyFrom sets the ownership flag on this
    // object's own command object.
    CopyFrom(o);
}

CSetupNtripClient& CSetupNtripClient::operator=(const CSetupNtripClient& o) {
    // Without this test a self-assignment would delete its own daisy object and close its own port
    // before copying from itself.
    if (this == &o) return *this;
    delete m_pDaisyMode;
    m_pDaisyMode = nullptr;
    // The port is closed before CopyFrom overwrites m_hPort, as the old handle would otherwise be
    // lost while still open. A borrowed handle is left for its owner.
    if (m_pCommonFunc && !m_bBorrowedPort) m_pCommonFunc->ClosePort(m_hPort);
    CSetupDevice::operator=(o);
    CopyFrom(o);
    return *this;
}

void CSetupNtripClient::CopyFrom(const CSetupNtripClient& o) {
    // A port the original opened stays the original's: the copy opens its own when it needs one.
    // A port the host handed in is used by both and closed or restored by neither copy.
    const bool originalOpenedIt = o.m_pCommonFunc && o.m_pCommonFunc->OwnsPort() && !o.m_bBorrowedPort;
    // If the original opened its port, the copy starts with INVALID_HANDLE_VALUE, is not borrowed
    // and is marked as owner, so OpenReceiver later opens a port for it. If the host supplied the
    // handle, the copy takes the same one, marked borrowed and not owned. A copy of a borrowed
    // copy shares the handle too.
    m_hPort = originalOpenedIt ? INVALID_HANDLE_VALUE : o.m_hPort;
    m_bBorrowedPort = m_hPort != INVALID_HANDLE_VALUE;
    if (m_pCommonFunc) m_pCommonFunc->SetOwnsPort(m_hPort == INVALID_HANDLE_VALUE);
    m_cmdBuffer = o.m_cmdBuffer;
    m_pDaisyMode = nullptr;  // never the original's chain
    m_dataPort = o.m_dataPort;
    m_corrFormat = o.m_corrFormat;
    m_masterPort = o.m_masterPort;
    m_slavePort = o.m_slavePort;
    m_nPortNum = o.m_nPortNum;
    m_bConnect = o.m_bConnect;
    m_bSendNmea = o.m_bSendNmea;
    m_bNetConnect = o.m_bNetConnect;
    m_modemKind = o.m_modemKind;
    m_networkType = o.m_networkType;
    m_tcpipMode = o.m_tcpipMode;
    m_bLeaveDaisyOpen = o.m_bLeaveDaisyOpen;
    m_bDoInitPort = o.m_bDoInitPort;
    m_bSetIMode = o.m_bSetIMode;
    m_bDaisyNeeded = o.m_bDaisyNeeded;
    m_dialWaitSeconds = o.m_dialWaitSeconds;
    m_csq = o.m_csq;
    m_strIPAddress = o.m_strIPAddress;
    m_strUserID = o.m_strUserID;
    m_strPassword = o.m_strPassword;
    m_strMountPt = o.m_strMountPt;
    m_strNetDialup = o.m_strNetDialup;
    m_strNetUserID = o.m_strNetUserID;
    m_strNetPassword = o.m_strNetPassword;
    m_strNetPin = o.m_strNetPin;
    m_strNetApn = o.m_strNetApn;
    m_masterCom = o.m_masterCom;
    // Only the pointer is copied, so both objects refer to the host's one record, and the
    // destructor does not delete it.
    m_pRadio = o.m_pRadio;
    m_pGPUIDParams = o.m_pGPUIDParams;  // shared
    m_slaveBaud = o.m_slaveBaud;
}

namespace {
/// The letter of data port n (0 is "a"), or 0 for a number that names no receiver port.
char DataPortLetter(int n) { return n >= 0 && n < kDataPortCount ? static_cast<char>('a' + n) : '\0'; }
}  // namespace

// Stores the values without checking them; the texts and the port letter are tested by
// CheckNtripInputs when an operation starts.
void CSetupNtripClient::SetNtripParam(const CStringW& address, const CStringW& user, const CStringW& password,
                                      const CStringW& mountPoint, int port, bool sendNmea, int dataPort,
                                      ERoverDiffCors format, std::shared_ptr<LeicaGPUIDParams> ids) {
    m_strIPAddress = address;
    m_strUserID = user;
    m_strPassword = password;
    m_strMountPt = mountPoint;
    m_nPortNum = port;
    m_bSendNmea = sendNmea;
    // Ports count from 0 here, while the radio record's codes count from 1: 2 gives 'c', and 4
    // gives a zero character. The setter reports nothing; CheckDataPort turns the zero away later.
    m_dataPort = DataPortLetter(dataPort);
    m_corrFormat = format;
    m_pGPUIDParams = std::move(ids);
}

// Address, port number, data port, format, password and identifiers are the same fields that
// SetNtripParam fills, so the later call wins. The user, mount point and NMEA flag keep their
// earlier values.
void CSetupNtripClient::SetTCPIPParam(const CStringW& address, int port, int dataPort, ERoverDiffCors format,
                                      ERECEIVERTYPE mode, const CStringW& password,
                                      std::shared_ptr<LeicaGPUIDParams> ids) {
    m_strIPAddress = address;
    m_nPortNum = port;
    m_dataPort = DataPortLetter(dataPort);
    m_corrFormat = format;
    m_tcpipMode = mode;
    m_strPassword = password;
    m_pGPUIDParams = std::move(ids);
}

// The network login has fields of its own, so setting it leaves the caster's user and password as
// they were.
void CSetupNtripClient::SetNetworkParam(const CStringW& dial, const CStringW& user, const CStringW& password,
                                        const CStringW& pin, const CStringW& apn, int modemKind, bool connect,
                                        ENETWORKTYPE type) {
    m_strNetDialup = dial;
    m_strNetUserID = user;
    m_strNetPassword = password;
    m_strNetPin = pin;
    m_strNetApn = apn;
    m_modemKind = modemKind;
    m_bNetConnect = connect;
    m_networkType = type;
}

// ---- the current instance -----------------------------------------------------------------------

CSetupNtripClient* CSetupNtripClient::GetCurrent() { return s_pCurrent; }

// Takes ownership of p; null just drops the current instance. The static is built on the first
// call, so its destructor runs UnloadCurrent at unload even if nobody clears the instance.
void CSetupNtripClient::SetCurrent(CSetupNtripClient* p) {
    static CurrentAtUnload unload;
    // Setting the same object again must do nothing, or the delete below would destroy the
    // instance that stays current.
    if (s_pCurrent == p) return;
    CSetupNtripClient* old = s_pCurrent;
    // The pointer moves on before the delete, so GetCurrent cannot return the old object while its
    // destructor runs.
    s_pCurrent = p;
    delete old;
}

void CSetupNtripClient::UnloadCurrent() {
    CSetupNtripClient* old = s_pCurrent;
    // Cleared before the delete, so a repeated call finds null and deletes nothing.
    s_pCurrent = nullptr;
    delete old;
}

// ---- shared steps -------------------------------------------------------------------------------

bool CSetupNtripClient::HasCommandObject(const char* caller) const {
    if (m_pCommonFunc) return true;
    LOGMESSAGE(1, "%s: no command object for the receiver language", caller);
    return false;
}

// Returns one of the caller's formats, which still needs the port letter filled in. Null means
// that the format has no input mode, and DialupFirmware then leaves the step out.
const char* CSetupNtripClient::InputModeFormat(int format, const char* const formats[4]) {
    using namespace qiv_comm::uni_gps::receiver_data;
    switch (format) {
        case eDiffRtcm: return formats[0];
        case eDiffCmr: return formats[1];
        case eDiffRtcm3: return formats[2];
        case eDiffVbf: return formats[3];
        case 102: QIV_ERR_LOG("CSetupNtripClient: correction format 102 has no input mode"); return nullptr;
        default: return nullptr;
    }
}

int CSetupNtripClient::SetupCmmand(void* port, CStringA& buffer, int size) { return SetupCommands(port, buffer, size, 1); }

// buffer carries the command in and the reply out. The reply decides the result: a failed write or
// read is only logged, and 0 comes from a missing command object, a command over the line limit or
// a reply that is a refusal.
int CSetupNtripClient::SetupCommands(void* port, CStringA& buffer, int size, int lines) {
    if (!HasCommandObject("CSetupNtripClient::SetupCmmand")) return 0;
    // Copied because the exchange overwrites buffer with the reply, while the log lines below
    // still need the command.
    const CStringA command = buffer;
    const periphery_network::ExchangeResult r =
        periphery_network::SendCommand(*m_pCommonFunc, static_cast<HANDLE>(port), command, buffer, size, lines);
    if (r.tooLong) {
        LOGMESSAGE(1, "CSetupNtripClient::SetupCmmand: a command of %d characters is beyond the receiver's line limit of %d; nothing is sent",
                   command.GetLength(), periphery_network::kLineLimit);
        // Emptied so that a caller searching buffer for an answer does not find the unsent command
        // there.
        buffer.Empty();
        return 0;
    }
    if (!r.sent) LOGMESSAGE(1, "CSetupNtripClient::SetupCmmand SendCmd %s failed", Text(command).c_str());
    else if (!r.read) LOGMESSAGE(1, "CSetupNtripClient::SetupCmmand: ReceiveCmd %s failed", Text(command).c_str());
    if (periphery_network::IsRefusal(buffer.Buffer())) {
        LOGMESSAGE(1, "CSetupNtripClient::SetupCmmand: %s get ER respond", Text(command).c_str());
        return 0;
    }
    return 1;
}

// After the call buffer holds the reply, which DialupFirmware searches after its last step. With
// no failure text the log shows that reply instead, and caller must then be given.
bool CSetupNtripClient::Step(const char* caller, CStringA& buffer, const CStringA& command, const char* failure) {
    buffer = command;
    if (SetupCmmand(m_hPort, buffer, periphery_network::kReplyLimit)) return true;
    if (failure && !caller)
        LOGMESSAGE(1, "%s", failure);
    else if (failure)
        LOGMESSAGE(1, "%s: %s", caller, failure);
    else
        LOGMESSAGE(1, "%s: %s failed", caller, Text(buffer).c_str());
    return false;
}

// Brings the port to a state where commands can be sent: open or adopt it, test the receiver, then
// ask which of its ports the controller is on. The handle stays in m_hPort even when a later step
// fails, so the next call takes the InitOpenPort branch and the destructor still deals with it.
int CSetupNtripClient::OpenReceiver(const char* caller) {
    if (!HasCommandObject(caller)) return 0;
    if (m_hPort == INVALID_HANDLE_VALUE) {
        m_hPort = m_pCommonFunc->InitPort(&m_masterCom, 0);
    } else if (!m_pCommonFunc->InitOpenPort(m_hPort, &m_masterCom)) {
        LOGMESSAGE(1, "%s: InitOpenPort failed", caller);
        return 0;
    }
    if (m_hPort == INVALID_HANDLE_VALUE) return 0;
    if (!m_pCommonFunc->TestReceiver(m_hPort)) {
        LOGMESSAGE(1, "%s: TestReceiver failed", caller);
        return 0;
    }
    if (!m_pCommonFunc->GetMasterPort(m_hPort, m_masterPort)) {
        LOGMESSAGE(1, "%s: GetMasterPort failed", caller);
        return 0;
    }
    return 1;
}

bool CSetupNtripClient::CheckModemPort(const char* caller) {
    // The length is tested before the character is read, since a port code outside 1-4 left the
    // string empty.
    if (m_slavePort.GetLength() == 1 && m_slavePort[0] >= 'a' && m_slavePort[0] <= 'd') return true;
    LOGMESSAGE(1, "%s: the modem's port code names no receiver port 1-4; nothing is sent", caller);
    return false;
}

bool CSetupNtripClient::CheckDataPort(const char* caller) {
    if (m_dataPort >= 'a' && m_dataPort <= 'd') return true;
    LOGMESSAGE(1, "%s: the data port is no receiver port 0-3; nothing is sent", caller);
    return false;
}

bool CSetupNtripClient::CheckIds(const char* caller) {
    // Without identifiers no UID lines go out, so the modem port need not be valid. With them it
    // must be, because the UID message is directed to that port.
    if (!m_pGPUIDParams) return true;
    return CheckModemPort(caller) && CheckText(caller, "the first UID identifier", m_pGPUIDParams->id1, TextRule::Unquoted, true) &&
           CheckText(caller, "the second UID identifier", m_pGPUIDParams->id2, TextRule::Unquoted, true);
}

bool CSetupNtripClient::CheckNtripInputs(const char* caller) {
    // Needed even for a switch-off, because HangupFirmware also sets this port's input mode.
    if (!CheckDataPort(caller)) return false;
    if (!m_pRadio || !m_bConnect) return true;  // only the switch-off goes out
    return CheckText(caller, "the caster address", m_strIPAddress, TextRule::Address, false) &&
           CheckText(caller, "the caster user", m_strUserID, TextRule::Quoted, true) &&
           CheckText(caller, "the caster password", m_strPassword, TextRule::Quoted, true) &&
           CheckText(caller, "the mount point", m_strMountPt, TextRule::Quoted, true) && CheckIds(caller);
}

// ---- the firmware NTRIP client ------------------------------------------------------------------

int CSetupNtripClient::SetNtripClientCode() {
    // Log lines from this method carry the name SetGSMCode, so search the log for that.
    static const char kCaller[] = "CSetupNtripClient::SetGSMCode";
    // Inputs are checked before the port is opened, so a bad text or port number causes no
    // traffic.
    if (!HasCommandObject(kCaller) || !CheckNtripInputs(kCaller)) return 0;
    if (!OpenReceiver(kCaller)) return 0;
    if (!SetFirmwareMode()) {
        LOGMESSAGE(1, "CSetupNtripClient::SetGSMCode: SetFirmwareMode failed");
        return 0;
    }
    SetDisplayText(Xlate(CStringW("Modem Set Successfully")));
    return 1;
}

int CSetupNtripClient::SetFirmwareMode() {
    static const char kCaller[] = "CSetupNtripClient::SetFirmwareMode";
    if (!HasCommandObject(kCaller) || !CheckNtripInputs(kCaller)) return 0;
    // Runs before the record and the connect flag are looked at, so the client is told to stop
    // before it is configured again. The result is not examined.
    HangupFirmware();
    if (!m_pRadio) {
        LOGMESSAGE(1, "CSetupNtripClient::SetFirmwareMode: 'm_pRadio' is failed");
        return 0;
    }
    if (!m_bConnect) {
        HangupFirmware();
        return 1;
    }
    if (!DialupFirmware()) {
        LOGMESSAGE(1, "CSetupNtripClient::SetFirmwareMode: DialupFirmware failed");
        return 0;
    }
    return 1;
}

// Sends steps 1 to 5 of the sequence, after switching debug off. It calls SendCommand directly
// instead of Step, because a refusal is treated differently from row to row: a refused caster port
// is logged and the loop goes on, while a refused address shows warning 19649 and ends it.
int CSetupNtripClient::SetupModemParameter() {
    static const char kCaller[] = "CSetupNtripClient::SetupModemParameter";
    if (!HasCommandObject(kCaller) || !CheckNtripInputs(kCaller)) return 0;
    struct Row {
        CStringA command;
        const char* name;  // names the step in the send and read failure lines
        const char* refusal;
        bool fatal;        // a refusal ends the set-up with warning 19649
    };
    const Row rows[] = {
        {FormatCommand(kDebugOff), "Turn off debug", "Turn off debug command error", true},
        {FormatCommand(kCasterAddress, W(m_strIPAddress)), "m_strIPAddress", "m_strIPAddress command error", true},
        {FormatCommand(kCasterPort, m_nPortNum), "m_nPortNum", "m_nPortNum command error", false},
        {FormatCommand(kCasterUser, W(m_strUserID)), "m_strUserID", "m_strUserID command error", false},
        {FormatCommand(kCasterPassword, W(m_strPassword)), "m_strPassword", "m_strPassword command error", false},
        {FormatCommand(kDataPort, m_dataPort), "data/port", "data/port command error", false},
    };
    for (const Row& row : rows) {
        CStringA reply;
        const periphery_network::ExchangeResult r = periphery_network::SendCommand(
            *m_pCommonFunc, m_hPort, row.command, reply, periphery_network::kReplyLimit);
        if (r.tooLong) {
            LOGMESSAGE(1, "%s: %s: a command of %d characters is beyond the receiver's line limit of %d; nothing is sent",
                       kCaller, row.name, row.command.GetLength(), periphery_network::kLineLimit);
            // Nothing was sent, so there is no reply to judge: a fatal row ends the set-up without
            // a warning box, another row is skipped.
            if (row.fatal) return 0;
            continue;
        }
        if (!r.sent) LOGMESSAGE(1, "%s: %s SendGSMCmd failed", kCaller, row.name);
        else if (!r.read) LOGMESSAGE(1, "%s: %s ReceiveGSMCmd failed", kCaller, row.name);
        if (!periphery_network::IsRefusal(reply.Buffer())) continue;
        LOGMESSAGE(1, "%s: %s", kCaller, row.refusal);
        if (row.fatal) {
            m_pCommonFunc->ShowWarning(19649);
            return 0;
        }
    }
    return 1;
}

// Completes the sequence with steps 6 to 9 and then switches the client on. Failures on the way
// are logged but do not stop it; the result rests on the answer to the last command.
int CSetupNtripClient::DialupFirmware() {
    static const char kCaller[] = "CSetupNtripClient::DialupFirmware";
    if (!HasCommandObject(kCaller) || !CheckNtripInputs(kCaller)) return 0;
    if (!SetupModemParameter()) LOGMESSAGE(1, "CSetupNtripClient::DialupFirmware: SetupModemParameter() failed");
    CStringA buffer;
    Step(kCaller, buffer, FormatCommand(kMountPoint, W(m_strMountPt)), "m_strMountPt failed");
    Step(kCaller, buffer, FormatCommand(m_bSendNmea ? kNmeaOn : kNmeaOff), "nmea SendGSMCmd failed");
    // When the format has no input mode, step 8 is left out and the data port keeps the mode it
    // had, which is cmd after a successful HangupFirmware.
    if (const char* format = InputModeFormat(m_corrFormat, kInputModes))
        Step(kCaller, buffer, FormatCommand(format, m_dataPort), "imode SendGSMCmd failed");
    if (m_pGPUIDParams) {
        // Their results are not examined.
        for (const CStringA& command : {FormatCommand(kUidId1, W(m_pGPUIDParams->id1)),
                                        FormatCommand(kUidId2, W(m_pGPUIDParams->id2)),
                                        FormatCommand(kUidMessage, m_slavePort.GetString())}) {
            // Refilled for each command, since the previous reply has replaced its content.
            buffer = command;
            SetupCmmand(m_hPort, buffer, periphery_network::kReplyLimit);
        }
    }
    Step(kCaller, buffer, FormatCommand(kNtripOn), "ntrip mode failed");
    // buffer now holds the reply to the mode command alone. The constant is searched for as plain
    // text, not used as a format, so both percent signs must appear in the reply. An empty reply
    // or any other answer leads to the warning.
    if (buffer.Find(kTaken) >= 0) return 1;
    m_pCommonFunc->ShowWarning(19616);
    return 0;
}

// Stops the client first and only then returns the data port to command input. A refusal of the
// first command shows the warning and leaves the port's mode untouched; a refusal of the second is
// logged and the result is still 1.
int CSetupNtripClient::HangupFirmware() {
    static const char kCaller[] = "CSetupNtripClient::HangupFirmware";
    if (!HasCommandObject(kCaller) || !CheckDataPort(kCaller)) return 0;
    CStringA buffer;
    if (!Step(kCaller, buffer, FormatCommand(kNtripOff), "SendGSMCmd failed")) {
        m_pCommonFunc->ShowWarning(19616);
        return 0;
    }
    Step(kCaller, buffer, FormatCommand(kDataPortToCommands, m_dataPort), "Turn of Vport failed");
    return 1;
}
