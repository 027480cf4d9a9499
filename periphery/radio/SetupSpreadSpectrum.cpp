// The internal spread-spectrum modem's session: command mode through the chain, parameter blocks,
// identification, back to operation mode.
#include "periphery/radio/SetupSpreadSpectrum.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "periphery/radio/RadioLink.h"
#include "periphery/radio/RadioReplies.h"
#include "platform/Text.h"
#include "qivutils/Logging.h"

using qiv_logging::LOGMESSAGE;
namespace plat = qiv_platform;
namespace radio = periphery::radio;

namespace {

// ---- the modem's commands and replies -----------------------------------------------------------

/// Identification; the modem answers with one line.
const char kIdentify[] = "ATI\r\n";
/// Back to operation mode; answered "OK".
const char kOperationMode[] = "ATO\r\n";
/// What follows the host's text in a block that carries a value.
const char kValueFormat[] = "%d\r\n";
// These answers are searched for anywhere in the reply, with matching case.
const char kOk[] = "OK";
const char kErrorInCommand[] = "Error in Command";
const char kErrorInArgument[] = "Error in Argument";

/// Bytes a block holds beyond the text: its zero, or the value, CR LF and zeros.
constexpr int kPlainExtra = 1;
// Four characters of value, CR, LF and a terminating zero: "-999" and "9999" both fill the 7 bytes
// exactly.
constexpr int kValueExtra = 7;
constexpr int kReplySize = 260;

constexpr int kWarnNotResponding = 19632;
constexpr int kWarnBadCommand = 19633;
constexpr int kWarnBadArgument = 19634;

// A null text becomes an empty one, so a null command can still be logged.
std::string Escaped(const char* text) { return plat::EscapeBytes(text ? text : ""); }

}  // namespace

CSetupSpreadSpectrum::CSetupSpreadSpectrum(EReceiverLanguage language, const CommSettings& master,
                                           const CommSettings& slave, bool)
    : CSetupRPC(language, master, slave) {}

CSetupSpreadSpectrum::~CSetupSpreadSpectrum() {
    // Handshaking is taken back while the chain still exists. The base class destructor runs after
    // this body.
    SetHandshacking(0);
    CloseDaisy();
}

bool CSetupSpreadSpectrum::SetModemConnection() {
    // The request has to be set before PrepareModemConnection, which opens the link with it.
    SetHandshacking(1);
    if (!PrepareModemConnection(m_bUseDaisy)) {
        LOGMESSAGE(1, "CSetupSpreadSpectrum::SetModemConnection: PrepareModemConnection failed");
        // Both failure paths close the chain, so a caller that gets false has no session to end
        // and may simply try again.
        CloseDaisy();
        return false;
    }
    if (!SendEscapeSequence()) {
        LOGMESSAGE(1, "CSetupSpreadSpectrum::SetModemConnection: SendEscapeSequence failed");
        CloseDaisy();
        return false;
    }
    return true;
}

bool CSetupSpreadSpectrum::SendSpreadSpectrumCommand(const char* buffer, int length) {
    // Drops what is left of an earlier answer, so that the next read returns the reply to this
    // command.
    radio::DiscardInput(m_hPort);
    if (GetCommonFunc()->SendCmd(m_hPort, buffer, length)) return true;
    LOGMESSAGE(1, "CSetupSpreadSpectrum::SendSpreadSpectrumCommand: SendCmd failed");
    return false;
}

bool CSetupSpreadSpectrum::ReceiveSpreadSpectrumCommand(char* buffer, int size) {
    if (GetCommonFunc()->ReceiveCmd(m_hPort, buffer, size)) return true;
    LOGMESSAGE(1, "CSetupSpreadSpectrum::ReceiveSpreadSpectrumCommand: ReceiveCmd failed");
    return false;
}

bool CSetupSpreadSpectrum::GetSetSpreadSpectrumParam(const char* command, char* reply, int size, bool hasValue,
                                                     int value) {
    // The only check for the command object on this path. The public methods call here first and
    // return on failure, so their later GetCommonFunc()->ShowWarning calls can rely on it.
    if (!GetCommonFunc()) {
        LOGMESSAGE(1, "CSetupSpreadSpectrum::GetSpreadSpectrumParam: no command object for this receiver language");
        return false;
    }
    const std::size_t text = std::strlen(command ? command : "");
    // The block: the text, then the value and CR LF, zero-filled to its full length.
    std::vector<char> block(text + static_cast<std::size_t>(hasValue ? kValueExtra : kPlainExtra), 0);
    // The guard also covers a null command, whose length counts as 0: memcpy must not be given a
    // null source.
    if (text > 0) std::memcpy(block.data(), command, text);
    // The limit of 7 bytes would cut off a longer value together with its CR LF, which is why
    // SetSpreadMainParams checks the range first. A text of 5 characters with value 12 gives a
    // block of 12 bytes: the text, "12", CR LF and three zeros.
    if (hasValue) std::snprintf(block.data() + text, kValueExtra, kValueFormat, value);
    if (!SendSpreadSpectrumCommand(block.data(), static_cast<int>(block.size()))) {
        LOGMESSAGE(1, "CSetupSpreadSpectrum::GetSpreadSpectrumParam: SendCmd failed");
        GetCommonFunc()->ShowWarning(kWarnNotResponding);
        return false;
    }
    // The callers search the reply as a string, so the buffer is zeroed first; a short answer then
    // ends in a zero and no old stack content follows it.
    std::memset(reply, 0, static_cast<std::size_t>(size));
    if (!ReceiveSpreadSpectrumCommand(reply, size)) {
        LOGMESSAGE(1, "CSetupSpreadSpectrum::GetSpreadSpectrumParam: ReceiveCmd failed");
        GetCommonFunc()->ShowWarning(kWarnNotResponding);
        return false;
    }
    return true;
}

int CSetupSpreadSpectrum::GetSpreadMainParams(const char* command) {
    char reply[kReplySize];
    if (!GetSetSpreadSpectrumParam(command, reply, kReplySize, false, 0)) {
        LOGMESSAGE(1, "CSetupSpreadSpectrum::GetSpreadMainParams: GetSpreadSpectrumParam() failed");
        return -1;
    }
    // A rejected command is singled out before a value is looked for, so the log tells it apart
    // from a reply that merely has no value.
    if (std::strstr(reply, kErrorInCommand) != nullptr) {
        LOGMESSAGE(1, "CSetupSpreadSpectrum::GetSpreadMainParams: Error in command");
        GetCommonFunc()->ShowWarning(kWarnBadCommand);
        return -1;
    }
    const char* value = radio::SpreadReplyValue(reply);
    // A null pointer means that no value was found in the reply. The reply is logged in escaped
    // form, since it may hold control characters.
    if (!value) {
        LOGMESSAGE(1, "CSetupSpreadSpectrum::GetSpreadMainParams: %s - command has been typed incorrectly",
                   Escaped(reply).c_str());
        GetCommonFunc()->ShowWarning(kWarnBadCommand);
        return -1;
    }
    return radio::SpreadValue(value);
}

bool CSetupSpreadSpectrum::SetSpreadMainParams(const char* command, int value) {
    // A block has room for four characters of value.
    if (value < kMinValue || value > kMaxValue) {
        LOGMESSAGE(1, "CSetupSpreadSpectrum::SetSpreadMainParams: %s - value %d is outside -999..9999",
                   Escaped(command).c_str(), value);
        return false;
    }
    char reply[kReplySize];
    if (!GetSetSpreadSpectrumParam(command, reply, kReplySize, true, value)) {
        LOGMESSAGE(1, "CSetupSpreadSpectrum::SetSpreadMainParams: GetSpreadSpectrumParam() failed");
        return false;
    }
    // "OK" decides first, then the argument error. Everything else, including "Error in Command"
    // and an unknown text, ends in the bad command warning below.
    if (std::strstr(reply, kOk) != nullptr) return true;
    if (std::strstr(reply, kErrorInArgument) != nullptr) {
        LOGMESSAGE(1, "CSetupSpreadSpectrum::SetSpreadMainParams: %s - argument is not correct",
                   Escaped(command).c_str());
        GetCommonFunc()->ShowWarning(kWarnBadArgument);
        return false;
    }
    LOGMESSAGE(1, "CSetupSpreadSpectrum::SetSpreadMainParams: %s - command has been typed incorrectly",
               Escaped(command).c_str());
    GetCommonFunc()->ShowWarning(kWarnBadCommand);
    return false;
}

CSetupSpreadSpectrum::CStringW CSetupSpreadSpectrum::GetSpreadInfo() {
    char reply[kReplySize];
    // The constant already carries its CR LF, so it goes out as a plain block with one zero after
    // it.
    if (!GetSetSpreadSpectrumParam(kIdentify, reply, kReplySize, false, 0)) {
        LOGMESSAGE(1, "CSetupSpreadSpectrum::GetSpreadInfo: GetSpreadInfo() failed");
        return CStringW();
    }
    if (std::strstr(reply, kErrorInCommand) != nullptr) {
        LOGMESSAGE(1, "CSetupSpreadSpectrum::GetSpreadInfo(): Error in command");
        GetCommonFunc()->ShowWarning(kWarnBadCommand);
        return CStringW();
    }
    // The whole reply is returned as it came, with no search for '=' as in GetSpreadMainParams.
    return CStringW::FromUtf8(reply);
}

bool CSetupSpreadSpectrum::ModemToOperationMode() {
    char reply[kReplySize];
    if (!GetSetSpreadSpectrumParam(kOperationMode, reply, kReplySize, false, 0)) {
        LOGMESSAGE(1, "CSetupSpreadSpectrum::ModemToOperationMode: GetSpreadSpectrumParam() failed");
        return false;
    }
    // Without "OK" the modem may still be in command mode, so the caller must not count on data
    // passing through it after a false result.
    if (std::strstr(reply, kOk) != nullptr) return true;
    LOGMESSAGE(1, "CSetupSpreadSpectrum::ModemToOperationMode: Error in command");
    GetCommonFunc()->ShowWarning(kWarnBadCommand);
    return false;
}
