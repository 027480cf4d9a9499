// CSetupNtripClient, the receiver's own IP connectivity: the TCP/IP modes of its mobile service (a
// TCP client of a server, a direct-IP base, a direct-IP rover), the PPP sessions of its mobile
// network over GPRS or CDMA through its internal modem or an external one, the switch of the unit
// on receiver port c to its GSM module with the modem's signal quality, and a power cycle of the
// receiver's switched power. All by Vesk commands to the receiver firmware; the GSM switch-over
// talks to the unit itself through the daisy chain.
#include <memory>
#include <string>

#include "periphery/network/FirmwareExchange.h"
#include "periphery/network/NetworkInput.h"
#include "periphery/network/SetupNtripClient.h"
#include "platform/Clock.h"
#include "platform/Text.h"
#include "qivutils/Logging.h"
#include "qivutils/Xlate.h"

using qiv_logging::LOGMESSAGE;
using periphery_network::CheckText;
using periphery_network::FormatCommand;
using periphery_network::TextRule;
namespace plat = qiv_platform;

namespace {

// ---- wire texts ----------------------------------------------------------------------------------
// Receiver commands. Formats carry each percent sign of the line doubled; numbered identifiers
// ("%%6%%" -> "%6%") label the rows of a sequence.

// The mobile service.
const char kMobileOff[] = "%%%%set,/par/mobile/mode,off\n";
// The doubled percent signs come out as "%%set,...", a set with the empty identifier. The last row
// of each TCP/IP set-up has to be in this form because FinalCheck searches for the answer to
// exactly that identifier; a label such as "%8%" here would leave kTaken unfound.
const char kMobileOn[] = "%%%%set,/par/mobile/mode,on\n";
const char kClientService[] = "%%1%%set,/par/mobile/service,ip\n";
// %S takes a string of 16-bit units, which the callers pass through W(); %s in the other formats
// takes a narrow string and %c a single character. Mixing them up passes the wrong argument type
// to the format.
const char kClientAddress[] = "%%2%%set,/par/mobile/ip/addr,%S\n";
const char kClientPort[] = "%%3%%set,/par/mobile/ip/port,%d\n";
const char kClientGga[] = "%%4%%set,/par/mobile/ip/gga,1\n";
// InputModeFormat picks one entry by m_corrFormat. kRoverInputModes has the same four modes in the
// same order and differs only in its row label, so a change of order or length belongs in both
// tables.
const char* const kClientInputModes[4] = {
    "%%5%%set,/par/dev/ser/%c/imode,rtcm\n", "%%5%%set,/par/dev/ser/%c/imode,cmr\n",
    "%%5%%set,/par/dev/ser/%c/imode,rtcm3\n", "%%5%%set,/par/dev/ser/%c/imode,vbf\n"};
const char kClientDataPort[] = "%%6%%set,/par/mobile/data/port,/dev/ser/%c\n";
const char kClientId1[] = "%%7_1%%set,/par/nmea/id1,%S\n";
const char kClientId2[] = "%%7_2%%set,/par/nmea/id2,%S\n";
const char kClientUid[] = "%%7_3%%em,/dev/ser/%s,/msg/nmea/UID:10\n";
const char kEchoToNull[] = "%%1%%set,/par/dev/ser/c/echo,/dev/null\n";
const char kBaseService[] = "%%2%%set,/par/mobile/service,base\n";
const char kBaseDataPort[] = "%%3%%set,/par/mobile/data/port,/dev/tcp/a\n";
const char kRoverService[] = "%%2%%set,/par/mobile/service,rover\n";
const char kRoverBase[] = "%%3%%set,/par/mobile/rover/base,%S\n";
const char kRoverPort[] = "%%4%%set,/par/mobile/rover/port,%d\n";
const char kRoverPassword[] = "%%5%%set,/par/mobile/rover/passwd,\"%S\"\n";
const char* const kRoverInputModes[4] = {
    "%%6%%set,/par/dev/ser/%c/imode,rtcm\n", "%%6%%set,/par/dev/ser/%c/imode,cmr\n",
    "%%6%%set,/par/dev/ser/%c/imode,rtcm3\n", "%%6%%set,/par/dev/ser/%c/imode,vbf\n"};
const char kRoverDataPort[] = "%%7%%set,/par/mobile/data/port,/dev/ser/%c\n";

// PPP sessions. Modem kinds 1 and 2 take three commands in one write.
const char kPppArwest[] = "%%%%set,/par/ppp/modem,arwest\n";
// Three lines in one text, but only one argument: the port goes into the first line.
// kPppQivCommands has to stay equal to the number of lines here, since SetInternalGPRS hands it to
// SetupCommands with the text.
const char kPppQiv[] = "%%%%set,/par/modem/%s/model,qiv\n%%%%set,/par/ppp/modem,qiv\n%%%%set,/par/ppp/xt,on\n";
constexpr int kPppQivCommands = 3;
const char kPppSatel[] = "%%%%set,/par/ppp/modem,satel\n";
const char kPppXtOff[] = "%%%%set,/par/ppp/xt,off\n";
const char kPppDebugOff[] = "%%%%set,/par/ppp/debug,off\n";
const char kPppSpeed[] = "%%%%set,/par/ppp/speed,%d\n";
// The path is fixed to modem c and the PIN is the only argument. SetInternalGPRS uses this form;
// the other three sessions use kModemPin, which takes the port first and then the PIN.
const char kInternalPin[] = "%%%%set,/par/modem/c/pin,%S\n";
const char kModemPin[] = "%%%%set,/par/modem/%s/pin,%S\n";
const char kGprsDial[] = "%%%%set,/par/ppp/gprs/dial,\"%S\"\n";
const char kGprsUser[] = "%%%%set,/par/ppp/gprs/user,\"%S\"\n";
const char kGprsPassword[] = "%%%%set,/par/ppp/gprs/passwd,\"%S\"\n";
const char kGprsApn[] = "%%%%set,/par/ppp/gprs/pdp/apn,\"%S\"\n";
const char kModemGprs[] = "%%%%set,/par/modem/%s/mode,gprs\n";
const char kModemOff[] = "%%%%set,/par/modem/%s/mode,off\n";
const char kRtsCtsOff[] = "%%%%set,/par/dev/ser/%s/rtscts,off\n";
const char kCdmaUser[] = "%%%%set,/par/ppp/cdma/user,\"%S\"\n";
const char kCdmaPassword[] = "%%%%set,/par/ppp/cdma/passwd,\"%S\"\n";
const char kCdmaDial[] = "%%%%set,/par/ppp/cdma/dial,\"%S\"\n";
const char kPppPingOff[] = "%%%%set,/par/ppp/ping,0\n";
const char kPppIdleOff[] = "%%%%set,/par/ppp/idle,0\n";
const char kModemCdma[] = "%%%%set,/par/modem/%s/mode,cdma\n";
const char kDialupUser[] = "%%%%set,/par/ppp/dialup/user,\"%S\"\n";
const char kDialupPassword[] = "%%%%set,/par/ppp/dialup/passwd,\"%S\"\n";
const char kDialupDial[] = "%%%%set,/par/ppp/dialup/dial,\"%S\"\n";
const char kDialupInit[] = "%%%%set,/par/ppp/dialup/init,\"TIMEOUT|10||+++||ATH1|OK|ATI|OK|ATE1|OK|\"\n";
const char kModemDialup[] = "%%%%set,/par/modem/%s/mode,dialup\n";

// Port c and the power slots (these paths are written without their leading "/par").
const char kStopPortC[] = "%%%%dm,dev/ser/c\r\n";
const char kSlotsOn[] = "%%%%set,/par/pwr/slots,on\r\n";
const char kPortCRtsCtsOff[] = "%%%%set,dev/ser/c/rtscts,off\r\n";
const char kPortCEwrapOff[] = "%%%%set,dev/ser/c/ewrap,off\r\n";
const char kPowerSwitchOff[] = "%%%%set,/par/pwr/switch,{n}\n";
const char kPowerSwitchOn[] = "%%%%set,/par/pwr/switch,{y}\n";
// One reply for each of the two kPowerSwitch commands; SetPowerOnSlots sizes its drain buffer by
// it.
constexpr int kPowerReplies = 2;

// The unit on the modem port, through the daisy chain.
const char kProbe[] = "ATI\r\n";
const char kPlainGsmModem[] = "WAVECOM";
const char kUnitEscape[] = "++++";
const char kUnitSwitchToGsm[] = "LINK RFSW 1\r\n";
const char kUnitSwitchQuery[] = "LINK RFSW\r\n";
const char kUnitSwitchOn = '1';
const char kUnitDataMode[] = "DATAMODE\r\n";
const char kSignalQuality[] = "AT+CSQ\r\n";

// The answer to a set with the empty identifier: the receiver took it.
const char kTaken[] = "RE002%%";

// Waits and counts of the switch-over.
constexpr std::uint32_t kSettleMs = 2000;
constexpr std::uint32_t kCdmaSettleMs = 1000;
// With kProbePauseMs between them, six reads give a modem at least 600 ms to name itself before it
// is taken for a radio unit.
constexpr int kProbeReads = 6;
constexpr std::uint32_t kProbePauseMs = 100;
constexpr int kEscapeTries = 6;
constexpr std::uint32_t kEscapePauseMs = 500;
// Each pass sends two commands with a pause after each, so seven passes wait at least 7 * 2 * 100
// = 1400 ms for the switch.
constexpr int kSwitchPasses = 7;
constexpr std::uint32_t kSwitchPauseMs = 100;
constexpr std::uint32_t kDataModePauseMs = 3500;
constexpr std::uint32_t kCsqPauseMs = 500;
constexpr int kCsqReads = 5;
// The AT+CSQ scale runs from 0 to 31, and 99 stands for an unknown strength, so GetCSQ reports 31
// as a value and 99 as none.
constexpr int kCsqMax = 31;

using CStringA = qiv_text::CQivStringT<char>;
using CStringW = qiv_text::CQivStringT<unsigned short>;

// The pointer belongs to the string passed in, so it may be used only while that string lives
// unchanged. Here it goes straight into FormatCommand, within the same expression.
const unsigned short* W(const CStringW& s) { return s.GetString(); }
// Makes command and reply bytes printable for the log, as both carry line ends and possibly other
// control characters.
std::string Text(const CStringA& s) { return plat::EscapeBytes(s.Buffer()); }

/// One row of a network set-up: the command and the log line when it fails (null: a pause).
struct NetworkRow {
    // Empty in a pause row. The CDMA loops decide by the null failure text and not by the empty
    // command, so a pause row needs failure to be null.
    CStringA command;
    const char* failure;
};

}  // namespace

// ---- checks -------------------------------------------------------------------------------------

bool CSetupNtripClient::CheckTcpipInputs(const char* caller) {
    // A base sends fixed texts alone, so it works without m_pRadio. The client and rover modes
    // without it stop right after the hang-up, before any host value is formatted.
    if (!m_pRadio && m_tcpipMode != eDirectIPBase) return true;  // nothing of the host's goes out
    // Without m_bConnect the mode methods send just the fixed mobile,off command, so the host's
    // texts don't matter.
    if (!m_bConnect) return true;
    switch (m_tcpipMode) {
        case eTcpipClient:
            return CheckDataPort(caller) && CheckText(caller, "the server address", m_strIPAddress, TextRule::Address, false) &&
                   CheckIds(caller);
        case eDirectIPRover:
            // The password is held to the Quoted rule because kRoverPassword puts it between
            // double quotes, while the address stands bare in its command and has the Address
            // rule.
            return CheckDataPort(caller) && CheckText(caller, "the base address", m_strIPAddress, TextRule::Address, false) &&
                   CheckText(caller, "the base password", m_strPassword, TextRule::Quoted, true);
        default:
            return true;
    }
}

// Checks just what the chosen session will send. A null m_pRadio passes here, and
// MakeNetworkConnection then turns it down itself after opening the receiver.
bool CSetupNtripClient::CheckNetworkInputs(const char* caller) {
    if (!m_pRadio) return true;
    // Hanging up formats the port into kModemOff and uses no other host value.
    if (!m_bNetConnect) return CheckModemPort(caller);
    const bool gprs = m_networkType == eNetInternalGPRS || m_networkType == eNetExternalGPRS;
    const bool cdma = m_networkType == eNetInternalCDMA || m_networkType == eNetExternalCDMA;
    // MakeNetworkConnection sends no session commands for another network type, so there is
    // nothing to check.
    if (!gprs && !cdma) return true;
    if (!CheckModemPort(caller) || !CheckText(caller, "the SIM PIN", m_strNetPin, TextRule::Pin, true) ||
        !CheckText(caller, "the dial string", m_strNetDialup, TextRule::DialString, true) ||
        !CheckText(caller, "the network user", m_strNetUserID, TextRule::Quoted, true) ||
        !CheckText(caller, "the network password", m_strNetPassword, TextRule::Quoted, true))
        return false;
    // The access point name appears in the GPRS rows alone; a CDMA session passes whatever
    // m_strNetApn holds.
    return !gprs || CheckText(caller, "the access point name", m_strNetApn, TextRule::Apn, true);
}

// Judges the reply left by the last row of a TCP/IP set-up. The text may stand anywhere in the
// reply, so other bytes before or after it do no harm. A failure shows warning 19616, the same one
// as a failed hang-up.
int CSetupNtripClient::FinalCheck(const CStringA& reply) {
    if (reply.Find(kTaken) >= 0) return 1;
    m_pCommonFunc->ShowWarning(19616);
    return 0;
}

// ---- TCP/IP modes -------------------------------------------------------------------------------

int CSetupNtripClient::SetTCPIPCode() {
    static const char kCaller[] = "CSetupNtripClient::SetTCPIPCode";
    // The inputs are checked before the port is opened, so a bad address or password leaves the
    // receiver untouched. The client and rover methods repeat the check and so keep the rule when
    // called on their own.
    if (!HasCommandObject(kCaller) || !CheckTcpipInputs(kCaller)) return 0;
    if (!OpenReceiver(kCaller)) return 0;
    switch (m_tcpipMode) {
        case eTcpipClient:
            if (!SetTCPIPFirmwareMode()) {
                LOGMESSAGE(1, "CSetupNtripClient::SetTCPIPCode: SetTCPIPFirmwareMode failed");
                return 0;
            }
            break;
        case eDirectIPBase:
            if (!SetDirectIPBaseMode()) {
                LOGMESSAGE(1, "CSetupNtripClient::SetTCPIPCode: SetDirectIPBaseMode failed");
                return 0;
            }
            break;
        case eDirectIPRover:
            if (!SetDirectIPRoverMode()) {
                LOGMESSAGE(1, "CSetupNtripClient::SetTCPIPCode: SetDirectIPRoverMode failed");
                return 0;
            }
            break;
        default:
            break;
    }
    SetDisplayText(Xlate(CStringW("Modem Set Successfully")));
    return 1;
}

// Turns the mobile service off, and is the first step of all three mode methods. They ignore its
// result: after a failed hang-up the user sees the warning and the set-up still goes on.
int CSetupNtripClient::HangupTCPIPFirmware() {
    static const char kCaller[] = "CSetupNtripClient::HangupTCPIPFirmware";
    if (!HasCommandObject(kCaller)) return 0;
    // A buffer of its own matters here. mobile,off also carries the empty identifier, so its
    // answer must not end up where FinalCheck later looks for the answer to mobile,on.
    CStringA buffer;
    if (!Step(kCaller, buffer, FormatCommand(kMobileOff), "SendGSMCmd failed")) {
        m_pCommonFunc->ShowWarning(19616);
        return 0;
    }
    return 1;
}

int CSetupNtripClient::SetTCPIPFirmwareMode() {
    static const char kCaller[] = "CSetupNtripClient::SetTCPIPFirmwareMode";
    if (!HasCommandObject(kCaller) || !CheckTcpipInputs(kCaller)) return 0;
    // The service goes off before its parameters change and comes on again with the last row. This
    // also stands before the m_pRadio test, so the service is turned off even when the method then
    // returns 0.
    HangupTCPIPFirmware();
    if (!m_pRadio) {
        LOGMESSAGE(1, "CSetupNtripClient::SetTCPIPFirmwareMode: 'm_pRadio' is failed");
        return 0;
    }
    // A request to disconnect is complete after the hang-up, and counts as done whatever the
    // hang-up returned.
    if (!m_bConnect) return 1;
    // A failed row is only logged; the last row decides.
    CStringA buffer;
    Step(kCaller, buffer, FormatCommand(kClientService), "service,ip failed");
    Step(kCaller, buffer, FormatCommand(kClientAddress, W(m_strIPAddress)), nullptr);
    Step(kCaller, buffer, FormatCommand(kClientPort, m_nPortNum), "m_nPortNum failed");
    Step(kCaller, buffer, FormatCommand(kClientGga), "gga failed");
    // When InputModeFormat gives null for m_corrFormat, no row 5 is sent and the port keeps the
    // input mode it has.
    if (const char* format = InputModeFormat(m_corrFormat, kClientInputModes))
        Step(kCaller, buffer, FormatCommand(format, m_dataPort), "imode SendGSMCmd failed");
    Step(kCaller, buffer, FormatCommand(kClientDataPort, m_dataPort), "data/port failed");
    // The id rows go out only when the host supplied a parameter object. They have to come before
    // mobile,on, because FinalCheck needs the reply of that row to be the last in buffer.
    if (m_pGPUIDParams) {
        // Not examined.
        for (const CStringA& command : {FormatCommand(kClientId1, W(m_pGPUIDParams->id1)),
                                        FormatCommand(kClientId2, W(m_pGPUIDParams->id2)),
                                        FormatCommand(kClientUid, m_slavePort.GetString())}) {
            // The elements of the braced list are const, so each command is copied into buffer
            // before SetupCmmand takes it.
            buffer = command;
            SetupCmmand(m_hPort, buffer, periphery_network::kReplyLimit);
        }
    }
    // Keep this the last exchange before FinalCheck: another row between them would put a
    // different reply under test.
    Step(kCaller, buffer, FormatCommand(kMobileOn), "mobile mode failed");
    return FinalCheck(buffer);
}

// The one mode that needs no m_pRadio and formats no host value, which is why CheckTcpipInputs
// isn't called. Its data port is the fixed /dev/tcp/a, where client and rover use the serial port
// in m_dataPort.
int CSetupNtripClient::SetDirectIPBaseMode() {
    static const char kCaller[] = "CSetupNtripClient::SetDirectIPBaseMode";
    if (!HasCommandObject(kCaller)) return 0;
    HangupTCPIPFirmware();
    if (!m_bConnect) return 1;
    CStringA buffer;
    Step(kCaller, buffer, FormatCommand(kEchoToNull), "echo,/dev/null failed");
    Step(kCaller, buffer, FormatCommand(kBaseService), "service,base failed");
    // The null in place of a failure text means this row has no log line of its own; the address
    // rows of the client and the rover do the same.
    Step(kCaller, buffer, FormatCommand(kBaseDataPort), nullptr);
    Step(kCaller, buffer, FormatCommand(kMobileOn), "mobile mode failed");
    return FinalCheck(buffer);
}

// Runs like SetTCPIPFirmwareMode: hang-up, m_pRadio test, m_bConnect test, rows, then mobile,on as
// the row that decides. It adds the echo row and the base password, and sends no id rows.
int CSetupNtripClient::SetDirectIPRoverMode() {
    static const char kCaller[] = "CSetupNtripClient::SetDirectIPRoverMode";
    if (!HasCommandObject(kCaller) || !CheckTcpipInputs(kCaller)) return 0;
    HangupTCPIPFirmware();
    if (!m_pRadio) {
        LOGMESSAGE(1, "CSetupNtripClient::SetDirectIPRoverMode: 'm_pRadio' is failed");
        return 0;
    }
    if (!m_bConnect) return 1;
    CStringA buffer;
    Step(kCaller, buffer, FormatCommand(kEchoToNull), "echo,/dev/null failed");
    Step(kCaller, buffer, FormatCommand(kRoverService), "service,rover failed");
    Step(kCaller, buffer, FormatCommand(kRoverBase, W(m_strIPAddress)), nullptr);
    Step(kCaller, buffer, FormatCommand(kRoverPort, m_nPortNum), "m_nPortNum failed");
    Step(kCaller, buffer, FormatCommand(kRoverPassword, W(m_strPassword)), "rover passwd failed");
    if (const char* format = InputModeFormat(m_corrFormat, kRoverInputModes))
        Step(kCaller, buffer, FormatCommand(format, m_dataPort), "imode SendGSMCmd failed");
    Step(kCaller, buffer, FormatCommand(kRoverDataPort, m_dataPort), "data/port failed");
    Step(kCaller, buffer, FormatCommand(kMobileOn), "mobile mode failed");
    return FinalCheck(buffer);
}

// ---- mobile network -----------------------------------------------------------------------------

int CSetupNtripClient::MakeNetworkConnection(bool fromStale) {
    static const char kCaller[] = "CSetupNtripClient::MakeNetworkConnection";
    // The check comes before OpenReceiver, so texts that fail it never cause any traffic on the
    // port.
    if (!HasCommandObject(kCaller) || !CheckNetworkInputs(kCaller)) return 0;
    if (!OpenReceiver(kCaller)) return 0;
    if (!m_pRadio) {
        LOGMESSAGE(1, "CSetupNtripClient::MakeNetworkConnection: 'm_pRadio' is failed");
        return 0;
    }
    // A disconnect returns 1 even when the modem refused or did not answer;
    // HangupNetworkConnection logs those cases.
    if (!m_bNetConnect) {
        HangupNetworkConnection();
        return 1;
    }
    switch (m_networkType) {
        case eNetInternalGPRS:
            // fromStale has an effect on this path alone. SetInternalCDMA accepts it without using
            // it, and the two external sessions don't take it.
            if (!SetInternalGPRS(fromStale)) {
                LOGMESSAGE(1, "CSetupNtripClient: SetInternalGPRS failed");
                return 0;
            }
            break;
        case eNetInternalCDMA:
            if (!SetInternalCDMA(fromStale)) {
                LOGMESSAGE(1, "CSetupNtripClient: SetInternalCDMA failed");
                return 0;
            }
            break;
        case eNetExternalCDMA:
            if (!SetExternalCDMA()) {
                LOGMESSAGE(1, "CSetupNtripClient: SetExternalCDMA failed");
                return 0;
            }
            break;
        case eNetExternalGPRS:
            if (!SetExternalGPRS()) {
                LOGMESSAGE(1, "CSetupNtripClient: SetExternalGPRS failed");
                return 0;
            }
            break;
        default:
            break;
    }
    return 1;
}

// Turns the modem on m_slavePort off. It returns 0 only when the command object or the port check
// fails; a failed send, a missing reply and an ER reply are logged and still give 1. The reply
// overwrites m_cmdBuffer, so callers must not keep a prepared command there.
int CSetupNtripClient::HangupNetworkConnection() {
    static const char kCaller[] = "CSetupNtripClient::HangupNetworkConnection";
    if (!HasCommandObject(kCaller) || !CheckModemPort(kCaller)) return 0;
    const CStringA command = FormatCommand(kModemOff, m_slavePort.GetString());
    const periphery_network::ExchangeResult r = periphery_network::SendCommand(
        *m_pCommonFunc, m_hPort, command, m_cmdBuffer, periphery_network::kReplyLimit);
    // The order of the tests matters: m_cmdBuffer is examined for a refusal only when both the
    // send and the read succeeded, so old contents aren't judged.
    if (!r.sent) LOGMESSAGE(1, "CSetupNtripClient::HangupNetworkConnection: SendCmd failed");
    else if (!r.read) LOGMESSAGE(1, "CSetupNtripClient::HangupNetworkConnection: ReceiveCmd failed");
    else if (periphery_network::IsRefusal(m_cmdBuffer.Buffer()))
        LOGMESSAGE(1, "CSetupNtripClient::HangupNetworkConnection: %s get ER respond", Text(command).c_str());
    return 1;
}

int CSetupNtripClient::SetInternalGPRS(bool fromStale) {
    static const char kCaller[] = "CSetupNtripClient::SetInternalGPRS";
    // CheckModemPort is called again because CheckNetworkInputs can pass without it, for instance
    // when m_pRadio is null, and the port is formatted into the commands below in any case.
    if (!HasCommandObject(kCaller) || !CheckNetworkInputs(kCaller) || !CheckModemPort(kCaller)) return 0;
    const char* port = m_slavePort.GetString();
    // The first command, by the host's code of the receiver's modem kind, decides: a receiver that
    // refuses it has no PPP session of its own.
    m_cmdBuffer.Empty();
    // The number of commands in m_cmdBuffer: 1 for each kind except 1 and 2, which raise it to 3.
    int lines = 1;
    switch (m_modemKind) {
        case 0:
        case 5: m_cmdBuffer = FormatCommand(kPppArwest); break;
        case 1:
        case 2:
            m_cmdBuffer = FormatCommand(kPppQiv, port);
            lines = kPppQivCommands;
            break;
        case 4:
            // This has to run before m_cmdBuffer is filled, since the hang-up and the two rows it
            // sends use the same buffer. Its result is ignored, and the ppp command that follows
            // decides.
            if (fromStale) SwitchToGSMfromStale();
            m_cmdBuffer = FormatCommand(kPppSatel);
            break;
        default: m_cmdBuffer = FormatCommand(kPppXtOff); break;
    }
    // The only exchange of this session that can fail the method. The settings below are formatted
    // and sent only after the receiver has accepted the modem type.
    if (!SetupCommands(m_hPort, m_cmdBuffer, periphery_network::kReplyLimit, lines)) {
        LOGMESSAGE(1, "CSetupNtripClient::SetInternalGPRS: ppp modem command error");
        m_pCommonFunc->ShowWarning(19648);
        return 0;
    }
    // Every later row is only logged.
    const NetworkRow rows[] = {
        {FormatCommand(kPppDebugOff), "CSetupNtripClient:: debug,off failed"},
        {FormatCommand(kPppSpeed, static_cast<int>(m_slaveBaud)), "CSetupNtripClient:: PPP/speed failed"},
        {FormatCommand(kInternalPin, W(m_strNetPin)), "CSetupNtripClient:: Pin failed"},
        {FormatCommand(kGprsDial, W(m_strNetDialup)), "CSetupNtripClient:: dial failed"},
        {FormatCommand(kGprsUser, W(m_strNetUserID)), "CSetupNtripClient:: m_strUserID SendGSMCmd failed"},
        {FormatCommand(kGprsPassword, W(m_strNetPassword)), "CSetupNtripClient:: m_strPassword SendGSMCmd failed"},
        {FormatCommand(kGprsApn, W(m_strNetApn)), "CSetupNtripClient:: APN failed"},
        {FormatCommand(kModemGprs, port), "CSetupNtripClient:: gprs mode failed"},
    };
    // The null caller goes with failure texts that already carry their own prefix. This loop
    // doesn't look for pause rows, so a row with a null failure text would be sent as an empty
    // command.
    for (const NetworkRow& row : rows) Step(nullptr, m_cmdBuffer, row.command, row.failure);
    return 1;
}

int CSetupNtripClient::SetExternalGPRS() {
    static const char kCaller[] = "CSetupNtripClient::SetExternalGPRS";
    if (!HasCommandObject(kCaller) || !CheckNetworkInputs(kCaller) || !CheckModemPort(kCaller)) return 0;
    const char* port = m_slavePort.GetString();
    // The order is modem off, then the settings, then mode gprs, so the session starts with all
    // its values in place. Unlike SetInternalGPRS no row decides: once the checks pass, the method
    // returns 1.
    const NetworkRow rows[] = {
        {FormatCommand(kModemOff, port), "CSetupNtripClient::modeoff SendGSMCmd failed"},
        {FormatCommand(kPppXtOff), "CSetupNtripClient::xt off SendGSMCmd failed"},
        {FormatCommand(kPppDebugOff), "CSetupNtripClient:: debug,off failed"},
        {FormatCommand(kPppSpeed, static_cast<int>(m_slaveBaud)), "CSetupNtripClient:: PPP/speed failed"},
        {FormatCommand(kModemPin, port, W(m_strNetPin)), "CSetupNtripClient:: Pin failed"},
        {FormatCommand(kGprsDial, W(m_strNetDialup)), "CSetupNtripClient:: dial failed"},
        {FormatCommand(kGprsUser, W(m_strNetUserID)), "CSetupNtripClient:: m_strUserID SendGSMCmd failed"},
        {FormatCommand(kGprsPassword, W(m_strNetPassword)), "CSetupNtripClient:: m_strPassword SendGSMCmd failed"},
        {FormatCommand(kGprsApn, W(m_strNetApn)), "CSetupNtripClient:: APN failed"},
        {FormatCommand(kModemGprs, port), "CSetupNtripClient:: gprs mode failed"},
    };
    for (const NetworkRow& row : rows) Step(nullptr, m_cmdBuffer, row.command, row.failure);
    return 1;
}

// The unnamed parameter keeps the signature in line with SetInternalGPRS; a stale state makes no
// difference here.
int CSetupNtripClient::SetInternalCDMA(bool) {
    static const char kCaller[] = "CSetupNtripClient::SetInternalCDMA";
    if (!HasCommandObject(kCaller) || !CheckNetworkInputs(kCaller) || !CheckModemPort(kCaller)) return 0;
    const char* port = m_slavePort.GetString();
    // All commands are formatted before the first one is sent. The wait before mode,cdma therefore
    // has to be a row of its own, and the values sent are those the members held at this point.
    const NetworkRow rows[] = {
        {FormatCommand(kRtsCtsOff, port), "CSetupNtripClient::rtscts SendGSMCmd failed"},
        {FormatCommand(kModemOff, port), "CSetupNtripClient::modeoff SendGSMCmd failed"},
        {FormatCommand(kModemPin, port, W(m_strNetPin)), "CSetupNtripClient::pin SendGSMCmd failed"},
        {FormatCommand(kPppArwest), "CSetupNtripClient::SetNetConnection: arwest SendGSMCmd failed"},
        {FormatCommand(kPppSpeed, static_cast<int>(m_slaveBaud)), "CSetupNtripClient:: speed failed"},
        {FormatCommand(kCdmaUser, W(m_strNetUserID)), "CSetupNtripClient::m_strNetUserID SendGSMCmd failed"},
        {FormatCommand(kCdmaPassword, W(m_strNetPassword)), "CSetupNtripClient::m_strNetPassword SendGSMCmd failed"},
        {FormatCommand(kCdmaDial, W(m_strNetDialup)), "CSetupNtripClient::m_strNetDialup SendGSMCmd failed"},
        {FormatCommand(kPppPingOff), "CSetupNtripClient::ppp/ping,0 SendGSMCmd failed"},
        {FormatCommand(kPppIdleOff), "CSetupNtripClient::ppp/idle,0 SendGSMCmd failed"},
        {CStringA(), nullptr},  // the modem settles
        {FormatCommand(kModemCdma, port), "CSetupNtripClient::mode SendGSMCmd failed"},
    };
    // A row with a failure text is sent; the one without waits 1000 ms. Each row runs whether or
    // not the one before it succeeded, and the mode row has to stay last.
    for (const NetworkRow& row : rows) {
        if (row.failure)
            Step(nullptr, m_cmdBuffer, row.command, row.failure);
        else
            plat::Sleep(kCdmaSettleMs);
    }
    return 1;
}

int CSetupNtripClient::SetExternalCDMA() {
    static const char kCaller[] = "CSetupNtripClient::SetExternalCDMA";
    if (!HasCommandObject(kCaller) || !CheckNetworkInputs(kCaller) || !CheckModemPort(kCaller)) return 0;
    const char* port = m_slavePort.GetString();
    // An external CDMA modem is driven through the dialup group of parameters, not the cdma group,
    // and gets an init string besides. User, password and dial string come from the same members
    // as in SetInternalCDMA.
    const NetworkRow rows[] = {
        {FormatCommand(kRtsCtsOff, port), "CSetupNtripClient::rtscts SendGSMCmd failed"},
        {FormatCommand(kModemOff, port), "CSetupNtripClient::modeoff SendGSMCmd failed"},
        {FormatCommand(kModemPin, port, W(m_strNetPin)), "CSetupNtripClient::pin SendGSMCmd failed"},
        {FormatCommand(kPppXtOff), "CSetupNtripClient::xt off SendGSMCmd failed"},
        {FormatCommand(kPppSpeed, static_cast<int>(m_slaveBaud)), "CSetupNtripClient:: speed failed"},
        {FormatCommand(kDialupUser, W(m_strNetUserID)), "CSetupNtripClient::m_strNetUserID SendGSMCmd failed"},
        {FormatCommand(kDialupPassword, W(m_strNetPassword)), "CSetupNtripClient::m_strNetPassword SendGSMCmd failed"},
        {FormatCommand(kDialupDial, W(m_strNetDialup)), "CSetupNtripClient::m_strNetDialup SendGSMCmd failed"},
        {FormatCommand(kDialupInit), "CSetupNtripClient::init SendGSMCmd failed"},
        {CStringA(), nullptr},  // the modem settles
        {FormatCommand(kModemDialup, port), "CSetupNtripClient::mode SendGSMCmd failed"},
    };
    // As in SetInternalCDMA, the null failure text marks the 1000 ms wait, which falls between the
    // init string and mode,dialup.
    for (const NetworkRow& row : rows) {
        if (row.failure)
            Step(nullptr, m_cmdBuffer, row.command, row.failure);
        else
            plat::Sleep(kCdmaSettleMs);
    }
    return 1;
}

// ---- GSM switch-over ----------------------------------------------------------------------------

int CSetupNtripClient::SwitchToGSMfromStale() {
    static const char kCaller[] = "CSetupNtripClient::SwitchToGSMfromStale";
    if (!HasCommandObject(kCaller) || !CheckModemPort(kCaller)) return 0;
    // The short form of SwitchToGSM: hang-up, wait, and two of its four receiver commands. It
    // opens no daisy chain and doesn't touch m_csq. SetInternalGPRS calls it for modem kind 4.
    HangupNetworkConnection();
    plat::Sleep(kSettleMs);
    Step(kCaller, m_cmdBuffer, FormatCommand(kStopPortC), "dm SendGSMCmd failed");
    Step(kCaller, m_cmdBuffer, FormatCommand(kSlotsOn), "slots on SendGSMCmd failed");
    return 1;
}

int CSetupNtripClient::SwitchToGSM() {
    // The log lines of this method appear under the name SetNetConnection, so search the log for
    // that and not for SwitchToGSM.
    static const char kCaller[] = "CSetupNtripClient::SetNetConnection";
    if (!HasCommandObject(kCaller) || !CheckModemPort(kCaller)) return 0;
    CCommonFunc& link = *m_pCommonFunc;
    HangupNetworkConnection();
    plat::Sleep(kSettleMs);
    // These four go to the receiver itself and must be sent before OpenDaisyMode, after which the
    // line leads to the unit. Failures are logged, and the method goes on.
    Step(kCaller, m_cmdBuffer, FormatCommand(kPortCRtsCtsOff), "rtscts off SendGSMCmd failed");
    Step(kCaller, m_cmdBuffer, FormatCommand(kPortCEwrapOff), "ewrap off SendGSMCmd failed");
    Step(kCaller, m_cmdBuffer, FormatCommand(kStopPortC), "dm SendGSMCmd failed");
    Step(kCaller, m_cmdBuffer, FormatCommand(kSlotsOn), "slots on SendGSMCmd failed");

    // The object is created on first use and kept for later calls.
    if (!m_pDaisyMode) m_pDaisyMode = CDaisyMode::CreateNew(GetLanguage(), m_hPort, 1);
    if (!m_pDaisyMode) {
        LOGMESSAGE(1, "CSetupNtripClient::SetNetConnection: 'm_pDaisyMode' is failed");
        return 0;
    }
    // Set on each call, since a kept object may still hold the handle of an earlier one.
    m_pDaisyMode->SetPortHandle(m_hPort);
    // 13 is the carriage return, which becomes the end mark of replies for the exchanges with the
    // unit. The two CReplyTerminator objects below change this for their own blocks.
    link.SetReplyTerminator(13);
    if (!m_pDaisyMode->OpenDaisyMode(m_masterPort, 1, m_slavePort, m_slaveBaud, 0)) {
        LOGMESSAGE(1, "CSetupNtripClient::SetNetConnection: OpenDaisyMode failed");
        // CloseChain doesn't exist yet at this point, so a failed opening has to close the chain
        // by hand.
        m_pDaisyMode->CloseDaisyMode(1, 0);
        return 0;
    }
    // The chain is closed on every way out.
    struct CloseChain {
        // A reference to the object m_pDaisyMode holds, so the member must not be reset or
        // replaced before this method ends.
        CDaisyMode& daisy;
        ~CloseChain() { daisy.CloseDaisyMode(1, 0); }
    } close{*m_pDaisyMode};
    const int size = periphery_network::kReplyLimit;

    // A plain GSM modem names itself; a radio unit says nothing to "ATI".
    bool plainModem = false;
    {
        // Taken once, before the write: a single "ATI" goes out, and all the reads are timed from
        // that moment. The escape and switch loops send anew each time and so take a new time for
        // each write.
        std::uint32_t sent = plat::GetTickCount();
        if (!periphery_network::WriteCommand(link, m_hPort, kProbe))
            LOGMESSAGE(1, "CSetupNtripClient::SetNetConnection: ATI SendGSMCmd failed");
        // Lives only until the end of this block, so the command-mode exchanges that follow run
        // without it.
        periphery_network::CReplyTerminator whole(link, false);
        for (int i = 0; i < kProbeReads && !plainModem; ++i) {
            plat::Sleep(kProbePauseMs);
            periphery_network::ReadAfterPause(link, m_hPort, m_cmdBuffer, size, sent);
            plainModem = m_cmdBuffer.Find(kPlainGsmModem) >= 0;
        }
    }

    if (!plainModem) {
        // The unit's command mode.
        for (int i = 0; i < kEscapeTries; ++i) {
            // Any reply at all ends the tries; its text isn't examined. Six silent tries don't
            // fail the method either, because the answer to the switch query below settles whether
            // the unit listens.
            const std::uint32_t sent = plat::GetTickCount();
            if (!periphery_network::WriteCommand(link, m_hPort, kUnitEscape))
                LOGMESSAGE(1, "CSetupNtripClient::SetNetConnection: ++++ SendGSMCmd failed");
            plat::Sleep(kEscapePauseMs);
            if (periphery_network::ReadAfterPause(link, m_hPort, m_cmdBuffer, size, sent)) break;
            LOGMESSAGE(1, "CSetupNtripClient::SetNetConnection: ++++ ReceiveGSMCmd failed");
        }
        // Its RF switch to the GSM module, asked back until it says "1".
        auto pass = [&] {
            // The query has to come second. The test after the loop looks for a "1" anywhere in
            // m_cmdBuffer, and the switch command itself ends in "1", so text left from that
            // command could pass for success.
            for (const char* command : {kUnitSwitchToGsm, kUnitSwitchQuery}) {
                const std::uint32_t sent = plat::GetTickCount();
                if (!periphery_network::WriteCommand(link, m_hPort, command))
                    LOGMESSAGE(1, "CSetupNtripClient::SetNetConnection: LINK RFSW SendGSMCmd failed");
                plat::Sleep(kSwitchPauseMs);
                if (!periphery_network::ReadAfterPause(link, m_hPort, m_cmdBuffer, size, sent))
                    LOGMESSAGE(1, "CSetupNtripClient::SetNetConnection: LINK RFSW ReceiveGSMCmd failed");
            }
            return m_cmdBuffer.Find(kUnitSwitchOn) >= 0;
        };
        bool switched = false;
        // Stops at the first pass that finds the "1", so a unit that switches at once gets one
        // pass and a slow one up to seven.
        for (int i = 0; i < kSwitchPasses && !switched; ++i) switched = pass();
        if (!switched) {
            // An eighth pass whose result is ignored; the method fails after it. m_csq isn't
            // written on this way out, so GetCSQ goes on giving the value from before the call.
            pass();
            m_pCommonFunc->ShowWarning(19647);
            return 0;  // the chain closes on the way out
        }
        // Only a unit that was put into command mode comes here; a plain modem skips the whole
        // branch. A missing answer after the 3500 ms wait is logged, and the signal query is still
        // sent.
        const std::uint32_t sent = plat::GetTickCount();
        if (!periphery_network::WriteCommand(link, m_hPort, kUnitDataMode))
            LOGMESSAGE(1, "CSetupNtripClient::SetNetConnection: DATAMODE SendGSMCmd failed");
        plat::Sleep(kDataModePauseMs);
        if (!periphery_network::ReadAfterPause(link, m_hPort, m_cmdBuffer, size, sent))
            LOGMESSAGE(1, "CSetupNtripClient::SetNetConnection: DATAMODE ReceiveGSMCmd failed");
    }

    // The signal quality.
    {
        periphery_network::CReplyTerminator whole(link, false);
        const std::uint32_t sent = plat::GetTickCount();
        if (!periphery_network::WriteCommand(link, m_hPort, kSignalQuality))
            LOGMESSAGE(1, "CSetupNtripClient::SetNetConnection: AT+CSQ SendGSMCmd failed");
        plat::Sleep(kCsqPauseMs);
        bool answered = false;
        // The 500 ms pause comes once, before the first read. The loop adds none of its own, and
        // the first successful read ends it.
        for (int i = 0; i < kCsqReads && !answered; ++i) {
            answered = periphery_network::ReadAfterPause(link, m_hPort, m_cmdBuffer, size, sent);
            if (answered) LOGMESSAGE(2, "AT+CSQ response: %s", Text(m_cmdBuffer).c_str());
        }
        if (!answered) LOGMESSAGE(1, "CSetupNtripClient::SetNetConnection: AT+CSQ ReceiveGSMCmd failed");
    }
    // The result may lie outside the scale and is stored as it is, since GetCSQ does the
    // filtering. A poor or missing signal value doesn't turn a completed switch-over into a
    // failure.
    m_csq = ParseCsqValue(CStringW(m_cmdBuffer));
    LOGMESSAGE(2, "m_csq = %d", m_csq);
    return 1;
}

bool CSetupNtripClient::GetCSQ(int& csq) const {
    // Both ends count as valid: 0 and 31 are returned, -1 and 99 are not. On false csq keeps the
    // caller's value.
    if (m_csq < 0 || m_csq > kCsqMax) return false;
    csq = m_csq;
    return true;
}

// Works on the handle passed in and not on m_hPort, so the object's own receiver port doesn't have
// to be open. Off is sent before on, and the result is 1 even if a send failed, as failures are
// only logged.
int CSetupNtripClient::SetPowerOnSlots(void* port) {
    static const char kCaller[] = "CSetupNtripClient::setPowerOnSlots";
    if (!HasCommandObject(kCaller)) return 0;
    CCommonFunc& link = *m_pCommonFunc;
    const HANDLE h = static_cast<HANDLE>(port);
    if (!periphery_network::WriteCommand(link, h, FormatCommand(kPowerSwitchOff)))
        LOGMESSAGE(1, "CSetupNtripClient::setPowerOnSlots: SendReceiveCmd1 failed");
    const CStringA second = FormatCommand(kPowerSwitchOn);
    if (!link.SendCmd(h, second, second.GetLength()))
        LOGMESSAGE(1, "CSetupNtripClient::setPowerOnSlots: SendReceiveCmd2 failed");
    // The receiver answers both; the answers are taken off the line here so they never answer the
    // next exchange.
    {
        periphery_network::CReplyTerminator whole(link, false);
        periphery_network::CReadTimeouts timeouts(h, periphery_network::kReplyWindowMs);
        // The cast comes before the multiplication, so the size is computed in std::size_t. There
        // is room for two replies of full length and one byte more, because both answers may
        // arrive in a single read.
        std::vector<char> drain(static_cast<std::size_t>(periphery_network::kReplyLimit) * kPowerReplies + 1, 0);
        // Silence is no error while draining, so the quiet mode is on for this one read. It is a
        // setting of the shared command object and has to be switched back, or later exchanges
        // would stay quiet about empty reads too.
        link.SetQuietEmptyRead(true);
        link.ReceiveCmd(h, drain.data(), static_cast<int>(drain.size()));
        link.SetQuietEmptyRead(false);
    }
    return 1;
}
