/*
 * Sets up and runs a laser sensor over a serial port, directly or through a tunnel in the
 * receiver. Each job first calls PrepareModemConnection, which readies m_hPort and, when asked,
 * the chain; commands then go through Programming, which sends one framed body and judges the
 * reply, while data start and stop are sent without it. SetSensor and StopSensor run a whole job
 * and close the chain again. The ContData methods leave the order to the host: connect, configure,
 * start, receive, stop, close. The receive loop blocks its thread and is ended through the shared
 * flag m_bStop.
 */
#include "periphery/laser/SetupVantorSensor.h"

#include <cstring>

#include "periphery/daisy/PeripheryDevice.h"
#include "periphery/laser/VantorFrame.h"
#include "periphery/laser/VantorRead.h"
#include "platform/Clock.h"
#include "platform/Serial.h"
#include "platform/Text.h"
#include "platform/Window.h"
#include "qivutils/Logging.h"
#include "qivutils/MessagePopup.h"
#include "qivutils/Xlate.h"

using qiv_logging::LOGMESSAGE;
namespace plat = qiv_platform;
using CStringA = qiv_text::CQivStringT<char>;
using CStringW = qiv_text::CQivStringW;

// ContData_StartData clears the flag and so does each return of the receive loop, so a request
// lives until one of these consumes it.
std::atomic<bool> CSetupVantorSensor::m_bStop{false};

namespace {

// ---- the sensor's commands (bodies; VantorParams frames them) -----------------------------------
constexpr char kVersion[] = "P,";
constexpr char kDataStop[] = "C,";
constexpr char kDataStart[] = "B,";
constexpr char kGainFormat[] = "z,%d,";
constexpr char kChannelFormat[] = "a,%d,";
constexpr char kAllChannels[] = "a,F,";
// Row, column and text, with both numbers counted from 1.
constexpr char kEntryFormat[] = "Y,%d,%d,%s";
constexpr char kEmptyEntryFormat[] = "Y,%d,%d,";

// ---- texts for the user -------------------------------------------------------------------------
constexpr char kOpeningDaisyChain[] = "Opening Daisy Chain";
constexpr char kSendingSensorCommands[] = "Sending Sensor Commands";
constexpr char kSetupDone[] = "Sensor Setup Successfully!";
constexpr char kMessageCaption[] = "Message";
constexpr int kCannotConnect = 19627;
constexpr int kSensorNotResponding = 19637;

// ---- timing and sizes ---------------------------------------------------------------------------
constexpr int kAttempts = 2;
// Used after each command and between attempts, to give the sensor time before the next bytes.
constexpr std::uint32_t kPauseMs = 200;
constexpr int kLongReply = 260;
constexpr int kEntryReply = 100;
// Eight steps taken by SetSensor itself plus one for each of the 16 calibration entries. A new
// UpdateProgress call in that path needs this number raised too.
constexpr int kSetSensorSteps = 24;
constexpr int kStopSensorSteps = 4;
// The four UpdateProgress calls in PrepareModemConnection, reached only when the chain is used.
constexpr int kChainSteps = 4;
constexpr int kContDataSteps = 22;
// One call of each operation gives 1 for ContData_SetProgress, 4 for the chain, 16 for the
// calibration and 1 each for gain, channel, start and stop: 25.
constexpr int kContDataChainSteps = 25;
constexpr int kChannelAll = 4;
// The continuous loop: one-byte reads (periphery_laser::FramePass::kReads in a pass), each waiting
// up to kByteWaitMs.
constexpr int kByteWaitMs = 200;

// Both values count as "no port", since a handle can be null as well as INVALID_HANDLE_VALUE.
bool Valid(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }

/// Device bytes as log text (replies may hold anything).
std::string Shown(const char* text) { return plat::EscapeBytes(text ? text : ""); }

CStringW Translated(const char* text) { return Xlate(CStringW(text)); }

/// The text of a calibration entry, when it can be sent: NUL-terminated within its bytes and
/// printable ASCII throughout.
enum class EntryText { Good, Unterminated, Unprintable };
// An empty text is Good: the terminator is the first byte and the loop does not run.
EntryText CheckEntry(const VantorParams::CalibrationEntry& e) {
    // The search is bounded by the array, so a text without a terminator is noticed before "%s"
    // could read past its end.
    const void* end = std::memchr(e.text, 0, sizeof e.text);
    if (end == nullptr) return EntryText::Unterminated;
    // Bytes from 0x80 up are refused whether char is signed or not: signed they are negative and
    // fall below 0x20, unsigned they exceed 0x7E.
    for (const char* p = e.text; p != end; ++p)
        if (*p < 0x20 || *p > 0x7E) return EntryText::Unprintable;
    return EntryText::Good;
}

}  // namespace

// ---- construction ---------------------------------------------------------------------------------

CSetupVantorSensor::CSetupVantorSensor(EReceiverLanguage language, const CommSettings& masterCom, CommSettings slaveCom,
                                       HANDLE port, HWND notifyWnd)
    : CSetupDevice(language, notifyWnd),
      m_hPort(port),
      m_slaveBaud(slaveCom.BaudRate),
      m_masterCom(masterCom),
      m_slaveCom(slaveCom) {
    if (CCommonFunc* link = GetCommonFunc()) {
        // Ownership is settled here once: with no handle from the host, the port opened later
        // belongs to this object. The copy operations read this setting to decide whether a handle
        // may be shared.
        link->SetOwnsPort(port == INVALID_HANDLE_VALUE);
        link->SetReplyTerminator(13);
    }
}

// Passing INVALID_HANDLE_VALUE makes the object the owner of the port that its first connection
// opens.
CSetupVantorSensor::CSetupVantorSensor(EReceiverLanguage language, const CommSettings& masterCom,
                                       const CommSettings& slaveCom)
    : CSetupVantorSensor(language, masterCom, slaveCom, INVALID_HANDLE_VALUE, nullptr) {}

CSetupVantorSensor::~CSetupVantorSensor() {
    delete m_pDaisyMode;
    // Runs for a host's handle too; the ownership set in the constructor decides whether the port
    // is really closed.
    if (CCommonFunc* link = GetCommonFunc()) link->ClosePort(m_hPort);
}

// m_pDaisyMode is left out on purpose and keeps its null default: both destructors delete their
// pointer, so a shared one would be deleted twice.
CSetupVantorSensor::CSetupVantorSensor(const CSetupVantorSensor& o)
    : CSetupDevice(o),
      m_masterPort(o.m_masterPort),
      m_slavePort(o.m_slavePort),
      m_slaveBaud(o.m_slaveBaud),
      m_masterCom(o.m_masterCom),
      m_slaveCom(o.m_slaveCom),
      m_bUseDaisy(o.m_bUseDaisy),
      m_bDaisyClosed(o.m_bDaisyClosed),
      m_bCmdError(o.m_bCmdError) {
    // Only a host's handle is shared; a port the original opened stays the original's.
    const CCommonFunc* link = GetCommonFunc();
    // With INVALID_HANDLE_VALUE the copy opens a port of its own at its next
    // PrepareModemConnection.
    m_hPort = link && !link->OwnsPort() ? o.m_hPort : INVALID_HANDLE_VALUE;
}

CSetupVantorSensor& CSetupVantorSensor::operator=(const CSetupVantorSensor& o) {
    // Self-assignment must leave early, because the next lines delete the chain object and close
    // the port that would then be copied from.
    if (this == &o) return *this;
    delete m_pDaisyMode;
    m_pDaisyMode = nullptr;
    // The old port is closed before the base assignment, while the command object still holds the
    // ownership that belongs to this handle.
    if (CCommonFunc* link = GetCommonFunc()) link->ClosePort(m_hPort);
    CSetupDevice::operator=(o);
    // Asked again after the base assignment, so that the ownership tested is the one taken over
    // from the other object.
    const CCommonFunc* link = GetCommonFunc();
    m_hPort = link && !link->OwnsPort() ? o.m_hPort : INVALID_HANDLE_VALUE;
    m_masterPort = o.m_masterPort;
    m_slavePort = o.m_slavePort;
    m_slaveBaud = o.m_slaveBaud;
    m_masterCom = o.m_masterCom;
    m_slaveCom = o.m_slaveCom;
    m_bUseDaisy = o.m_bUseDaisy;
    m_bDaisyClosed = o.m_bDaisyClosed;
    m_bCmdError = o.m_bCmdError;
    return *this;
}

// ---- helpers --------------------------------------------------------------------------------------

bool CSetupVantorSensor::HasLink(const char* where) const {
    if (GetCommonFunc()) return true;
    LOGMESSAGE(1, "CSetupVantorSensor::%s: no command object", where);
    return false;
}

void CSetupVantorSensor::SetProgressTotal(int steps) {
    // The first message parameter tells the two uses of UM_PROGRESS apart: 0 sets the total, 1
    // takes a step. Without a window nothing is posted.
    if (HWND wnd = GetCommonFunc() ? GetCommonFunc()->GetNotifyWnd() : nullptr)
        plat::PostMessage(wnd, UM_PROGRESS, 0, steps);
}

void CSetupVantorSensor::UpdateProgress() {
    if (HWND wnd = GetCommonFunc() ? GetCommonFunc()->GetNotifyWnd() : nullptr) plat::PostMessage(wnd, UM_PROGRESS, 1, 0);
}

// Unlike CloseDaisy, this asks the chain object itself whether the tunnel is open and ignores
// m_bUseDaisy and m_bDaisyClosed, which by now describe the new connection.
void CSetupVantorSensor::DropDaisyMode() {
    if (!m_pDaisyMode) return;
    if (m_pDaisyMode->IsDaisyChainOpen()) {
        m_pDaisyMode->SetPortHandle(m_hPort);
        m_pDaisyMode->CloseDaisyMode(1, 0);
    }
    delete m_pDaisyMode;
    m_pDaisyMode = nullptr;
}

// ---- connection -----------------------------------------------------------------------------------

int CSetupVantorSensor::PrepareModemConnection(int daisy) {
    // Used without a null check here and in the command methods below, so every public entry calls
    // HasLink first.
    CCommonFunc* link = GetCommonFunc();
    // Recorded before anything can fail: CloseDaisy and the progress total of the next job read it
    // even when this connection is refused.
    m_bUseDaisy = daisy;
    // Reset for the new connection; left at 1 from an earlier job, it would keep CloseDaisy from
    // ending the chain opened below.
    m_bDaisyClosed = 0;
    // A port code of another language (or none) would put a wrong port name into the receiver's
    // commands: refused before anything is sent.
    if (daisy && !IsReceiverPortCode(link->GetReceiverLanguage(), m_slaveCom.ComPort)) {
        LOGMESSAGE(1, "CSetupVantorSensor::PrepareModemConnection: no receiver port for code %d", m_slaveCom.ComPort);
        return 0;
    }
    // True for a host's handle and also for a port this object opened in an earlier job, since the
    // port stays open between jobs and is only set up again.
    if (Valid(m_hPort)) {
        if (!link->InitOpenPort(m_hPort, &m_masterCom)) {
            LOGMESSAGE(1, "CSetupVantorSensor::PrepareModemConnection: InitOpenPort failed");
            return 0;
        }
    } else {
        m_hPort = link->InitPort(&m_masterCom, 0);
        if (m_hPort == INVALID_HANDLE_VALUE) {
            LOGMESSAGE(1, "CSetupVantorSensor::PrepareModemConnection: InitPort failed");
            return 0;
        }
    }
    // A chain an earlier job of this object left open would carry the receiver commands below to
    // the sensor: it is ended and its object deleted first.
    DropDaisyMode();
    if (!daisy) return 1;

    // Fills m_slavePort with the receiver's name for the port; OpenDaisyMode needs it together
    // with the master port name that the receiver reports below.
    link->ConvertPorts(m_slaveCom.ComPort, m_slavePort);
    // The receiver has to answer before anything is asked of it. This is the one failure here that
    // also shows the user a warning.
    if (!link->TestReceiver(m_hPort)) {
        LOGMESSAGE(1, "CSetupVantorSensor::PrepareModemConnection: TestReceiver failed");
        link->ShowWarning(kCannotConnect);
        return 0;
    }
    UpdateProgress();
    if (!link->GetMasterPort(m_hPort, m_masterPort)) {
        LOGMESSAGE(1, "CSetupVantorSensor::PrepareModemConnection: GetMasterPort failed");
        return 0;
    }
    UpdateProgress();
    if (!link->SetPowerState(m_hPort, 1, true, true, true)) {
        LOGMESSAGE(1, "CSetupVantorSensor::PrepareModemConnection: SetPowerOnSlots failed");
        return 0;
    }
    UpdateProgress();
    SetDisplayText(Translated(kOpeningDaisyChain).GetString());
    // Created only now, after the receiver commands have succeeded, so the earlier failure returns
    // have no chain to end.
    m_pDaisyMode = CDaisyMode::CreateNew(link->GetReceiverLanguage(), m_hPort, 1);
    if (!m_pDaisyMode) {
        LOGMESSAGE(1, "CSetupVantorSensor::PrepareModemConnection: 'm_pDaisyMode' is failed");
        return 0;
    }
    UpdateProgress();
    link->SetReplyTerminator(13);
    if (!m_pDaisyMode->OpenDaisyMode(m_masterPort, 1, m_slavePort, m_slaveBaud, 0)) {
        LOGMESSAGE(1, "CSetupVantorSensor::PrepareModemConnection: OpenDaisyMode failed");
        // The object exists and m_bDaisyClosed is 0, so the close is really sent, in case the
        // opening got part of the way. The object itself stays until DropDaisyMode or the
        // destructor.
        CloseDaisy();
        return 0;
    }
    return 1;
}

void CSetupVantorSensor::CloseDaisy() {
    // Closes at most once per connection, so error paths and the normal end may both call it. It
    // does nothing in a job without the chain or in a copy, which has no chain object.
    if (m_bUseDaisy && !m_bDaisyClosed && m_pDaisyMode) {
        m_pDaisyMode->SetPortHandle(m_hPort);
        m_pDaisyMode->CloseDaisyMode(1, 0);
        m_bDaisyClosed = 1;
    }
}

// ---- the sensor's commands ------------------------------------------------------------------------

int CSetupVantorSensor::Programming(const char* body, char* reply, int size) {
    CCommonFunc* link = GetCommonFunc();
    const CStringA command = VantorParams::MakeSensorCommand(body);
    // An empty result means the body could not be framed; nothing has been sent and no warning is
    // shown.
    if (command.IsEmpty()) {
        LOGMESSAGE(1, "CSetupVantorSensor::Programming: the command '%s' cannot be framed", Shown(body).c_str());
        return 0;
    }
    // A failed send, a missing reply and a reply that is neither OK nor a command error each use
    // up one attempt. The warning comes only after both are spent.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (!link->SendCmd(m_hPort, command, command.GetLength())) {
            LOGMESSAGE(1, "CSetupVantorSensor::Programming 1: SendCmd failed");
        } else if (!periphery_laser::ReadReplyLine(*link, m_hPort, reply, size)) {
            LOGMESSAGE(1, "CSetupVantorSensor::Programming 2: ReceiveCmd failed");
        } else {
            // The reply is judged against the body that was sent, so the caller must pass the same
            // text that was framed.
            const int result = VantorParams::ParseSensorData(reply, body);
            if (result == VantorParams::kReplyOk) {
                plat::Sleep(kPauseMs);
                return 1;
            }
            // A command error is an answer, so it ends the exchange at once, with no second
            // attempt and no "not responding" warning. GetCmdError lets the host tell this case
            // apart.
            if (result == VantorParams::kCommandError) {
                m_bCmdError = true;
                LOGMESSAGE(1, "CSetupVantorSensor::Programming 2: command error '%s'", Shown(reply).c_str());
                return 0;
            }
            LOGMESSAGE(1, "CSetupVantorSensor::Programming 2: ParseSensorData failed '%s'", Shown(reply).c_str());
        }
        plat::Sleep(kPauseMs);
    }
    link->ShowWarning(kSensorNotResponding);
    return 0;
}

int CSetupVantorSensor::VantorVersion(CStringW& version) {
    char reply[kLongReply];
    // On failure version keeps whatever the caller had in it.
    if (!Programming(kVersion, reply, sizeof reply)) return 0;
    LOGMESSAGE(2, "Sensor version: %s", Shown(reply).c_str());
    VantorParams::ParseSensorVersion(reply, version);
    return 1;
}

int CSetupVantorSensor::VantorCalibration(const VantorParams::CalibrationData* calibration) {
    if (!calibration) {
        LOGMESSAGE(1, "CSetupVantorSensor::VantorCalibration: no calibration data");
        return 0;
    }
    for (int row = 1; row <= VantorParams::kRows; ++row) {
        for (int column = 1; column <= VantorParams::kColumns; ++column) {
            // The loops count from 1 as the sensor does, the table from 0: entries[0][0] is sent
            // as "Y,1,1," followed by its text.
            const VantorParams::CalibrationEntry& entry = calibration->entries[row - 1][column - 1];
            CStringA body;
            if (entry.present) {
                // Each entry is checked just before it is sent, so when one is refused the entries
                // before it have already reached the sensor.
                switch (CheckEntry(entry)) {
                    case EntryText::Unterminated:
                        LOGMESSAGE(1, "CSetupVantorSensor::VantorCalibration: entry %d,%d has no end within %d bytes",
                                   row, column, VantorParams::kTextBytes);
                        return 0;
                    case EntryText::Unprintable:
                        LOGMESSAGE(1, "CSetupVantorSensor::VantorCalibration: entry %d,%d holds characters that cannot be sent",
                                   row, column);
                        return 0;
                    case EntryText::Good: break;
                }
                body.Format(kEntryFormat, row, column, entry.text);
            } else {
                // An absent entry is sent with an empty text, not skipped, so every place in the
                // table gets a command and the progress count stays the same.
                body.Format(kEmptyEntryFormat, row, column);
            }
            char reply[kEntryReply];
            if (!Programming(body, reply, sizeof reply)) {
                LOGMESSAGE(1, "CSetupVantorSensor::VantorCalibration: Programming failed");
                return 0;
            }
            UpdateProgress();
        }
    }
    return 1;
}

int CSetupVantorSensor::VantorChannel(int index) {
    // Index 2 becomes "a,3," and index 4 becomes "a,F,".
    CStringA body;
    if (index >= 0 && index < kChannelAll)
        body.Format(kChannelFormat, index + 1);
    else if (index == kChannelAll)
        body = kAllChannels;
    else
        return 1;
    char reply[kLongReply];
    return Programming(body, reply, sizeof reply);
}

int CSetupVantorSensor::VantorGain(int gain) {
    CStringA body;
    // A gain of 5 gives the body "z,5,". Any integer is formatted; a refusal can come only from
    // the sensor's reply.
    body.Format(kGainFormat, gain);
    char reply[kLongReply];
    return Programming(body, reply, sizeof reply);
}

int CSetupVantorSensor::VantorDataStart() {
    CCommonFunc* link = GetCommonFunc();
    const CStringA command = VantorParams::MakeSensorCommand(kDataStart);
    // Sent once and without reading a reply, so 1 means only that the bytes went out.
    if (!link->SendCmd(m_hPort, command, command.GetLength())) {
        LOGMESSAGE(1, "CSetupVantorSensor::VantorDataStart: SendCmd failed");
        link->ShowWarning(kSensorNotResponding);
        return 0;
    }
    plat::Sleep(kPauseMs);
    return 1;
}

int CSetupVantorSensor::VantorDataStop() {
    CCommonFunc* link = GetCommonFunc();
    const CStringA command = VantorParams::MakeSensorCommand(kDataStop);
    // Not sent through Programming: the sensor may be streaming, and the next line read could be
    // measurement data instead of an answer.
    if (!link->SendCmd(m_hPort, command, command.GetLength())) {
        LOGMESSAGE(1, "CSetupVantorSensor::VantorDataStop: SendCmd failed");
        link->ShowWarning(kSensorNotResponding);
        return 0;
    }
    plat::Sleep(kPauseMs);
    // Answers to the stop are read while they come; anything else (a frame still on its way, the
    // end of the stream) ends the drain, and the queues are cleared.
    for (;;) {
        char reply[kLongReply];
        // A failed read or an empty line ends the drain without being an error; the method returns
        // 1 once the command was sent.
        if (!link->ReceiveCmd(m_hPort, reply, sizeof reply) || reply[0] == 0) break;
        if (VantorParams::ParseSensorData(reply, kDataStop) != VantorParams::kReplyOk) break;
        plat::Sleep(kPauseMs);
    }
    // Lets bytes still under way arrive before the purge, so that they are not taken for the reply
    // to the next command.
    plat::Sleep(kPauseMs);
    plat::PurgeComm(m_hPort, plat::PURGE_TXCLEAR | plat::PURGE_RXCLEAR);
    return 1;
}

// ---- the one-shot jobs ----------------------------------------------------------------------------

int CSetupVantorSensor::SetSensor(const VantorParams::CalibrationData* calibration, CStringW& version, int, int gain,
                                  int daisy) {
    if (!HasLink("SetSensor")) return 0;
    // The bar is sized by the chain of the connection in force, before this call makes its own.
    SetProgressTotal(kSetSensorSteps + (m_bUseDaisy ? kChainSteps : 0));
    UpdateProgress();
    // No CloseDaisy on this path: PrepareModemConnection has already ended a chain whose opening
    // failed.
    if (!PrepareModemConnection(daisy)) {
        LOGMESSAGE(1, "CSetupVantorSensor::SetSensor: PrepareModemConnection failed");
        return 0;
    }
    SetDisplayText(Translated(kSendingSensorCommands).GetString());
    UpdateProgress();

    // From here on the chain may be open, so each early return has to go through this helper.
    auto fail = [this](const char* text) {
        CloseDaisy();
        LOGMESSAGE(1, "%s", text);
        return 0;
    };
    // Comes first so that the replies to the following commands are not mixed with streamed data;
    // for the same reason the data start is the last command.
    if (!VantorDataStop()) return fail("CSetupVantorSensor::SetSensor: VantorDataStop failed");
    UpdateProgress();
    if (!VantorVersion(version)) return fail("CSetupVantorSensor::SetSensor: VantorVersion failed");
    UpdateProgress();
    if (!VantorCalibration(calibration)) return fail("CSetupVantorSensor::SetSensor: VantorCalibration failed");
    UpdateProgress();
    if (!VantorGain(gain)) return fail("CSetupVantorSensor::SetSensor: VantorGain failed");
    UpdateProgress();
    if (!VantorDataStart()) return fail("CSetupVantorSensor::SetSensor: VantorDataStart failed");
    UpdateProgress();

    // Only the tunnel ends here; the sensor has been started and is not stopped again.
    CloseDaisy();
    UpdateProgress();
    MessagePopup(GetCommonFunc()->GetNotifyWnd(), CStringW(kSetupDone), CStringW(kMessageCaption), MP_INFORMATION_TOPMOST);
    return 1;
}

int CSetupVantorSensor::StopSensor(int daisy) {
    if (!HasLink("StopSensor")) return 0;
    SetProgressTotal(m_bUseDaisy ? kStopSensorSteps + kChainSteps : kStopSensorSteps);
    UpdateProgress();
    if (!PrepareModemConnection(daisy)) {
        LOGMESSAGE(1, "CSetupVantorSensor::StopSensor: PrepareModemConnection failed");
        return 0;
    }
    UpdateProgress();
    if (!VantorDataStop()) {
        // The chain is ended on failure too, as otherwise the receiver would stay in the tunnel
        // after the job.
        CloseDaisy();
        LOGMESSAGE(1, "CSetupVantorSensor::StopSensor: VantorDataStop failed");
        return 0;
    }
    UpdateProgress();
    CloseDaisy();
    UpdateProgress();
    return 1;
}

// ---- the continuous sequence ----------------------------------------------------------------------

void CSetupVantorSensor::ContData_SetProgress(bool daisy) {
    if (!HasLink("ContData_SetProgress")) return;
    // Takes the host's word for the chain instead of m_bUseDaisy, because this runs before the
    // connection is made.
    SetProgressTotal(daisy ? kContDataChainSteps : kContDataSteps);
    UpdateProgress();
}

int CSetupVantorSensor::ContData_OpenDaisyChain() {
    if (!HasLink("ContData_OpenDaisyChain")) return 0;
    // The only ContData operation that opens or sets up the port. Without the chain, the others
    // work on the handle m_hPort already holds.
    return PrepareModemConnection(1);
}

int CSetupVantorSensor::ContData_SetCalibrationData(const VantorParams::CalibrationData* calibration) {
    if (!HasLink("ContData_SetCalibrationData")) return 0;
    return VantorCalibration(calibration);
}

int CSetupVantorSensor::ContData_SetGain(int gain) {
    if (!HasLink("ContData_SetGain")) return 0;
    // The step is taken whatever the result, so the bar moves on even when the command failed; the
    // channel, start and stop operations do the same.
    const int result = VantorGain(gain);
    UpdateProgress();
    return result;
}

int CSetupVantorSensor::ContData_SetChannel(int index) {
    if (!HasLink("ContData_SetChannel")) return 0;
    const int result = VantorChannel(index);
    UpdateProgress();
    return result;
}

int CSetupVantorSensor::ContData_StartData() {
    if (!HasLink("ContData_StartData")) return 0;
    // Cleared before the start command, not in the loop: a stop asked for between this call and
    // ContData_GetContData is kept, while one left from an earlier run is dropped.
    m_bStop = false;
    const int result = VantorDataStart();
    UpdateProgress();
    return result;
}

int CSetupVantorSensor::ContData_StopData() {
    if (!HasLink("ContData_StopData")) return 0;
    // Reads and purges the same port as the receive loop, so call it after the loop has returned.
    const int result = VantorDataStop();
    UpdateProgress();
    return result;
}

void CSetupVantorSensor::ContData_CloseDaisyChain() {
    if (!HasLink("ContData_CloseDaisyChain")) return;
    CloseDaisy();
}

// The loop looks at the flag only between passes. With a silent sensor a pass can last 50 reads of
// 200 ms, so the stop may take about 10 s.
void CSetupVantorSensor::ContData_StopContData() { m_bStop = true; }

int CSetupVantorSensor::ContData_GetContData(unsigned message) {
    CCommonFunc* link = GetCommonFunc();
    if (!HasLink("ContData_GetContData") || !Valid(m_hPort)) {
        // HasLink has already logged a missing command object; this line covers only the missing
        // port.
        if (link) LOGMESSAGE(1, "CSetupVantorSensor::ContData_GetContData: no port");
        // A request is used up by this return too and does not carry over to the next run.
        m_bStop = false;
        return 0;
    }
    const HWND wnd = link->GetNotifyWnd();
    periphery_laser::FramePass pass;
    CTickTimer wait;
    wait.Start(kByteWaitMs);
    while (!m_bStop.load()) {
        // Every pass starts empty: only a line completed within the pass is decoded, so a sensor
        // that falls silent is never heard again through its last frame.
        pass.Reset();
        bool loggedThisPass = false;
        while (!pass.Over()) {
            char byte = 0;
            int got = 0;
            // Restarted for each read, so every byte gets the full 200 ms and not what the
            // previous reads left over.
            wait.Restart();
            const int r = link->ReceiveFast(m_hPort, &byte, 1, &got, &wait);
            if (r < 0) {
                // The port itself failed (an adapter pulled out): nothing more can come.
                LOGMESSAGE(1, "CSetupVantorSensor::ContData_GetContData: the port failed");
                m_bStop = false;
                return 0;
            }
            if (r == 0) {
                // A read that brings nothing uses up its place in the pass. The first empty read
                // of a silence is logged, then at most one line per pass while it lasts.
                if (!loggedThisPass) {
                    LOGMESSAGE(2, "CSetupVantorSensor::ContData_GetContData: no data from the sensor");
                    loggedThisPass = true;
                }
                pass.Miss();
                continue;
            }
            // The cast keeps bytes above 0x7F positive where char is signed.
            pass.Take(static_cast<std::uint8_t>(byte));
        }
        periphery_laser::Measurement m;
        // Also runs after a pass without a complete line; the NotFrame result is passed over
        // without a log entry, so silence does not fill the log with frame errors.
        const periphery_laser::FrameResult result = pass.Decode(m);
        if (result == periphery_laser::FrameResult::Measurement) {
            // The values are packed into the two message parameters, so nothing posted points to
            // the local m. Without a window the measurement is dropped and the loop goes on.
            if (wnd) plat::PostMessage(wnd, message, periphery_laser::MeasurementWParam(m), periphery_laser::MeasurementLParam(m));
        } else if (result != periphery_laser::FrameResult::NotFrame) {
            LOGMESSAGE(2, "%s", periphery_laser::FrameErrorText(result));
        }
    }
    m_bStop = false;
    return 1;
}
