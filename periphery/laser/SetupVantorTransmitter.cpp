/*
 * Runs one job at a time on the transmitter's serial port: reading the calibration texts or
 * sending the two offsets. GetData and SetOffsets both go through SetOffsetsOrGetDataAux, which
 * opens or adopts the port, lets the line settle, empties it and asks for the version, so a silent
 * device is found before the job's own commands go out. The port handle outlives the job and is
 * reused by the next one until destruction or assignment gives it up. The command error flag is
 * cleared as a job starts and can only be set during it.
 */
#include "periphery/laser/SetupVantorTransmitter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

namespace {

// ---- the transmitter's commands (bodies; VantorParams frames them) ------------------------------
constexpr char kVersion[] = "P,";
constexpr const char* kChannelData[] = {"Z,1,", "Z,2,", "Z,3,", "Z,4,"};
constexpr char kOffsetsFormat[] = "J,%s,%s,";
constexpr char kNoOffsets[] = "J,0,0,";
constexpr char kOffsetFormat[] = "%c%lld";
constexpr char kZeroOffset[] = "0";

// ---- texts for the user -------------------------------------------------------------------------
constexpr char kSendingOffsets[] = "Sending Offset Data";
constexpr char kRetrieving[] = "Retrieving Calibration Data";
constexpr char kSetupDone[] = "Transmitter Setup Successfully!";
constexpr char kMessageCaption[] = "Message";
constexpr int kNotResponding = 19636;

// ---- timing and sizes ---------------------------------------------------------------------------
constexpr std::uint32_t kSettleMs = 1000;
constexpr std::uint32_t kPauseMs = 200;
constexpr int kVersionTries = 5;
constexpr int kSendsPerChannel = 5;
constexpr int kVersionReply = 259;
constexpr int kDataReply = 99;
// The step counts must match the UpdateProgress calls of a full job: version and offsets make 2,
// version and four channels make 5.
constexpr int kSetSteps = 2;
constexpr int kGetSteps = 5;
constexpr int kChannels = 4;

bool Valid(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }

std::string Shown(const char* text) { return plat::EscapeBytes(text ? text : ""); }

}  // namespace

CSetupVantorTransmitter::CSetupVantorTransmitter(EReceiverLanguage language, const CommSettings& com, HANDLE port,
                                                 HWND notifyWnd)
    : CSetupDevice(language, notifyWnd), m_hPort(port), m_masterCom(com) {
    if (CCommonFunc* link = GetCommonFunc()) {
        // Ownership is settled here, before a port is opened, and later decides whether ClosePort
        // closes the handle or gives the host its settings back.
        link->SetOwnsPort(port == INVALID_HANDLE_VALUE);
        // With 13 (CR) as terminator the link takes LF as a line end too, so CR LF needs no
        // further handling.
        link->SetReplyTerminator(13);
    }
}

CSetupVantorTransmitter::~CSetupVantorTransmitter() {
    if (CCommonFunc* link = GetCommonFunc()) link->ClosePort(m_hPort);
}

CSetupVantorTransmitter::CSetupVantorTransmitter(const CSetupVantorTransmitter& o)
    : CSetupDevice(o), m_masterCom(o.m_masterCom), m_bCmdError(o.m_bCmdError) {
    const CCommonFunc* link = GetCommonFunc();
    // An owned handle is not shared, since both objects would close it; the copy opens the port at
    // its own first job. A host's handle can be shared.
    m_hPort = link && !link->OwnsPort() ? o.m_hPort : INVALID_HANDLE_VALUE;
}

CSetupVantorTransmitter& CSetupVantorTransmitter::operator=(const CSetupVantorTransmitter& o) {
    if (this == &o) return *this;
    // The old port must be closed before the base assignment, while the link still has the
    // ownership flag and saved settings that belong to it.
    if (CCommonFunc* link = GetCommonFunc()) link->ClosePort(m_hPort);
    CSetupDevice::operator=(o);
    const CCommonFunc* link = GetCommonFunc();
    m_hPort = link && !link->OwnsPort() ? o.m_hPort : INVALID_HANDLE_VALUE;
    m_masterCom = o.m_masterCom;
    m_bCmdError = o.m_bCmdError;
    return *this;
}

int CSetupVantorTransmitter::GetData(int* index, VantorParams::CalibrationData* data, CStringW& version) {
    if (!index || !data) {
        LOGMESSAGE(1, "CSetupVantorTransmitter::GetData: no place for the index or the data");
        return 0;
    }
    return SetOffsetsOrGetDataAux(index, data, version, 0, 0, false);
}

int CSetupVantorTransmitter::SetOffsets(int first, int second) {
    // The version is still requested, as the check that the device answers, but its text is
    // dropped.
    CStringW version;
    return SetOffsetsOrGetDataAux(nullptr, nullptr, version, first, second, true);
}

// Posts UM_PROGRESS with wParam 0 and the number of steps; UpdateProgress then posts wParam 1 per
// step. Both use the link unchecked, so call them only after it was found non-null.
void CSetupVantorTransmitter::SetupProgress(bool set) {
    SetDisplayText(Xlate(CStringW(set ? kSendingOffsets : kRetrieving)).GetString());
    if (HWND wnd = GetCommonFunc()->GetNotifyWnd()) plat::PostMessage(wnd, UM_PROGRESS, 0, set ? kSetSteps : kGetSteps);
}

void CSetupVantorTransmitter::UpdateProgress() {
    if (HWND wnd = GetCommonFunc()->GetNotifyWnd()) plat::PostMessage(wnd, UM_PROGRESS, 1, 0);
}

int CSetupVantorTransmitter::SetOffsetsOrGetDataAux(int* index, VantorParams::CalibrationData* data,
                                                    CStringW& version, int first, int second, bool set) {
    CCommonFunc* link = GetCommonFunc();
    if (!link) {
        LOGMESSAGE(1, "CSetupVantorTransmitter::GetCalibrationData: no command object");
        return 0;
    }
    m_bCmdError = false;
    // A valid handle is the host's or one an earlier job opened; either way the line settings and
    // time-outs are applied again.
    if (Valid(m_hPort)) {
        if (!link->InitOpenPort(m_hPort, &m_masterCom)) {
            LOGMESSAGE(1, "CSetupVantorTransmitter::GetCalibrationData: InitOpenPort failed");
            return 0;
        }
    } else {
        // Port number 0 makes InitPort take the number from m_masterCom. After a failure m_hPort
        // is INVALID_HANDLE_VALUE, so the next job tries to open again.
        m_hPort = link->InitPort(&m_masterCom, 0);
    }
    if (!Valid(m_hPort)) {
        LOGMESSAGE(1, "CSetupVantorTransmitter::GetCalibrationData: InitPort failed");
        return 0;
    }
    SetupProgress(set);
    plat::Sleep(kSettleMs);
    // Purging after the wait also discards what arrived during it, which could otherwise be read
    // as the version reply.
    plat::PurgeComm(m_hPort, plat::PURGE_TXCLEAR | plat::PURGE_RXCLEAR);

    if (!VantorVersion(version)) {
        link->ShowWarning(kNotResponding);
        return 0;
    }
    UpdateProgress();

    int result;
    if (set) {
        result = SetOffsetsAux(first, second);
        UpdateProgress();
    } else {
        int numbers[kChannels];
        for (int k = 0; k < kChannels; ++k) {
            // All four presence bytes are cleared first, so a job that stops early does not leave
            // later channels marked present from a previous read.
            data->entries[0][k].present = 0;
            numbers[k] = -1;
        }
        bool all = true;
        for (int k = 0; k < kChannels && all; ++k) {
            all = GetDataByIndex(k, kChannelData[k], &numbers[k], data) != 0;
            UpdateProgress();
        }
        *index = numbers[0];
        // The index is handed out even when the job fails, and is -1 if the first channel gave
        // none. Index numbers 7, 7, 7, 9 return 0, though the four texts stay in data.
        bool agree = all;
        for (int k = 1; k < kChannels && agree; ++k) agree = numbers[k] == numbers[0];
        if (all && !agree)
            LOGMESSAGE(1, "CSetupVantorTransmitter::GetCalibrationData: the channels' index numbers differ (%d %d %d %d)",
                       numbers[0], numbers[1], numbers[2], numbers[3]);
        result = agree ? 1 : 0;
    }
    if (result)
        MessagePopup(link->GetNotifyWnd(), CStringW(kSetupDone), CStringW(kMessageCaption), MP_INFORMATION_TOPMOST);
    return result;
}

// A failed send ends the tries at once; a missing or rejected reply costs a pause and another try.
// A silent device takes about 5 x (1200 + 200) ms = 7 s. The caller shows the warning.
int CSetupVantorTransmitter::VantorVersion(CStringW& version) {
    CCommonFunc* link = GetCommonFunc();
    const CStringA command = VantorParams::MakeTransmitterCommand(kVersion);
    for (int attempt = 0; attempt < kVersionTries; ++attempt) {
        if (!link->SendCmd(m_hPort, command, command.GetLength())) return 0;
        char reply[kVersionReply];
        if (periphery_laser::ReadReplyLine(*link, m_hPort, reply, sizeof reply) && reply[0] != 0) {
            const int result = VantorParams::ParseTransmitterData(reply, kVersion);
            if (result == VantorParams::kReplyOk) {
                LOGMESSAGE(2, "Transmitter version: %s", Shown(reply).c_str());
                VantorParams::ParseTransmitterVersion(reply, version);
                return 1;
            }
            // The flag stays set even if a later try succeeds.
            if (result == VantorParams::kCommandError) m_bCmdError = true;
        }
        plat::Sleep(kPauseMs);
    }
    return 0;
}

int CSetupVantorTransmitter::GetDataByIndex(int channel, const char* body, int* index,
                                            VantorParams::CalibrationData* data) {
    CCommonFunc* link = GetCommonFunc();
    const CStringA command = VantorParams::MakeTransmitterCommand(body);
    char reply[kDataReply] = {};
    // The request goes out five times in a row whatever comes back; the last reply is judged.
    for (int i = 0; i < kSendsPerChannel; ++i) {
        if (!link->SendCmd(m_hPort, command, command.GetLength())) {
            link->ShowWarning(kNotResponding);
            return 0;
        }
        if (!periphery_laser::ReadReplyLine(*link, m_hPort, reply, sizeof reply)) {
            // A failed read can leave part of a line in the buffer, which must not reach the
            // parser. Four good replies followed by a broken fifth therefore count as no answer.
            reply[0] = 0;  // a broken line is no reply
            plat::Sleep(kPauseMs);
        }
    }
    if (reply[0] == 0) {
        link->ShowWarning(kNotResponding);
        return 0;
    }
    int number = -1;
    // Parsing goes into locals, so data and index change only on a good reply. The copy below
    // takes sizeof entry.text bytes, so this buffer must be at least that long.
    char text[VantorParams::kTextBytes];
    const int result = VantorParams::ParseTransmitterData(reply, body, &number, text, sizeof text);
    if (result == VantorParams::kReplyOk) {
        VantorParams::CalibrationEntry& entry = data->entries[0][channel];
        std::memcpy(entry.text, text, sizeof entry.text);
        entry.present = 1;
        *index = number;
        return 1;
    }
    LOGMESSAGE(1, "CSetupVantorTransmitter::GetCalibrationData: ParseTransmitterData failed '%s'", Shown(reply).c_str());
    // A command error shows no warning here; the host learns of it through GetCmdError. Other bad
    // replies warn as a silent device does.
    if (result == VantorParams::kCommandError) {
        m_bCmdError = true;
        return 0;
    }
    link->ShowWarning(kNotResponding);
    return 0;
}

int CSetupVantorTransmitter::SetOffsetsAux(int first, int second) {
    CCommonFunc* link = GetCommonFunc();
    CStringA body;
    if (first == 0 && second == 0) {
        body = kNoOffsets;
    } else {
        // Nonzero values carry an explicit sign, zero has none: 12 and -5 give "J,+12,-5,".
        auto offset = [](int value) {
            CStringA text;
            if (value == 0) {
                text = kZeroOffset;
            } else {
                // Widening comes before the absolute value because -2147483648 has no positive
                // counterpart in a 32-bit int.
                const long long magnitude = std::llabs(static_cast<long long>(value));
                text.Format(kOffsetFormat, value < 0 ? '-' : '+', magnitude);
            }
            return text;
        };
        // The temporary strings live until the end of this statement, so their pointers stay valid
        // while Format reads them.
        body.Format(kOffsetsFormat, static_cast<const char*>(offset(first)), static_cast<const char*>(offset(second)));
    }
    const CStringA command = VantorParams::MakeTransmitterCommand(body);
    if (!link->SendCmd(m_hPort, command, command.GetLength())) {
        link->ShowWarning(kNotResponding);
        return 0;
    }
    char reply[kDataReply];
    // The reply is taken off the line but not judged: neither silence nor its content changes the
    // result or the command error flag.
    periphery_laser::ReadReplyLine(*link, m_hPort, reply, sizeof reply);
    return 1;
}
