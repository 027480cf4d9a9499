/*
 * Runs device scripts against a serial port: this is the half of the engine that talks to the
 * modem, the receiver and the user, built on the language core in CCommands. A run checks the
 * host's values, maps the script, and takes it through the declaration pass and then the statement
 * pass, where a keyword table picks the handler of a line. Handlers look their arguments up in the
 * variable store and send or receive through two shared port routines. Settings made by one
 * statement, such as the read length, the added line end or the time-outs, hold for the statements
 * after it. A handler's false ends the run, so its result decides whether the script goes on.
 */
#include "periphery/script/CommandsEx.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <vector>

#include "periphery/daisy/DaisyMode.h"
#include "periphery/link/VeskCommands.h"
#include "periphery/script/ScriptFormat.h"
#include "platform/Clock.h"
#include "platform/FileMap.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "platform/Window.h"
#include "qivutils/Logging.h"
#include "qivutils/MessagePopup.h"
#include "qivutils/Paths.h"
#include "qivutils/Xlate.h"

using qiv_logging::LOGMESSAGE;
namespace plat = qiv_platform;

namespace {

constexpr std::size_t npos = std::string::npos;
constexpr unsigned kPopupStop = 0x40010;
constexpr unsigned kPopupInformation = 0x40040;  // information icon, topmost
constexpr unsigned kErrorInvalidHandle = 6;
// These two go into the port with every "set_timeout": a gap of 50 ms between bytes ends a read,
// and the total time grows by 1 ms for each byte asked for.
constexpr std::uint32_t kTimeoutInterval = 50;
constexpr std::uint32_t kTimeoutMultiplier = 1;
// With a multiplier of 1, a read of 255 bytes gets 255 ms from the multiplier alone.
// "set_timeout(1000)" therefore writes a constant of 745, and such a read may take 255 + 745 =
// 1000 ms in all.
constexpr int kTimeoutBase = 255;
constexpr std::uint32_t kIpListGapMs = 100;
// Wait between the bearer command and the clearing of the buffers, so that the modem's answer can
// arrive and be thrown away.
constexpr std::uint32_t kBearerSettleMs = 300;

// Receiver commands of "change_baud" and "default_baud" behind a Vesk pass-through (the language's
// own texts, periphery/link/VeskCommands.h): the breaking sequence the pass-through is set up with
// (it returns the controller's port to command mode), the rate of the device's port, and the echo
// that joins the two ports again.
using periphery::vesk::kBreakingSequence;
using periphery::vesk::kEchoToPortFormat;
using periphery::vesk::kSetRateFormat;
// The points of failure of the re-rating, as its log lines number them.
constexpr int kBaudNoPortName = 1355;
constexpr int kBaudBreakSend = 1368;
constexpr int kBaudBreakRead = 1374;
constexpr int kBaudRateSend = 1381;
constexpr int kBaudRateRead = 1387;
constexpr int kBaudEchoSend = 1394;
constexpr int kBaudEchoRead = 1400;

// The dialling alphabet of a host's dial number: digits, "*", "#", "+" and A-D; the dial modifiers
// (pause ",", tone "T", pulse "P", wait for dial tone "W", flash "!", quiet answer "@", caller
// identity "I" and closed group "G"); and the blank, "-", "(", ")" and "." a number is written with,
// which a modem skips. Never ";" or a line end, which would end the dial command and start another.
constexpr char kDialAlphabet[] = "0123456789*#+ABCDabcd,TtPpWw!@IiGg -().";
// A bearer extension after the number ("%P=D"): "A", "D" or a bearer code such as "71,0,1".
constexpr char kBearerExtension[] = "P=";
constexpr char kBearerCodeAlphabet[] = "0123456789,";
// The bounds hold for the host's PIN and for the default PIN from the settings; both go through
// IsPin.
constexpr std::size_t kMinPinDigits = 4;
constexpr std::size_t kMaxPinDigits = 8;
constexpr std::size_t kMaxHostName = 253;
constexpr std::size_t kMaxHostLabel = 63;

using CStringW = qiv_text::CQivStringT<unsigned short>;

CStringW Wide(const std::string& text) { return CStringW::FromUtf8(text); }
CStringW XlateText(const char16_t* text) { return Xlate(CStringW(text)); }

// Narrows the half-open range from b to e from both ends. The test b < e stops both loops on text
// that is all white space, which gives an empty result. The casts are needed because isspace is
// undefined for negative char values.
std::string Trim(const std::string& text) {
    std::size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    return text.substr(b, e - b);
}

// True for an empty text, so callers that need content test for that themselves. The zero byte is
// refused by hand because strchr also finds the zero that ends the alphabet and would accept it.
bool OnlyOf(const std::string& text, const char* alphabet) {
    return std::all_of(text.begin(), text.end(), [alphabet](char c) { return c != 0 && std::strchr(alphabet, c); });
}

bool IsDigits(const std::string& text) { return !text.empty() && OnlyOf(text, "0123456789"); }

// "1234" passes; "123" is too short and "12a4" holds a letter.
bool IsPin(const std::string& pin) {
    return pin.size() >= kMinPinDigits && pin.size() <= kMaxPinDigits && IsDigits(pin);
}

// A number in the dialling alphabet, and after a "%" either a bearer extension or another extension,
// which is never sent (it may hold anything but control characters).
bool IsDialNumber(const std::string& number) {
    // Without a "%" this is npos, and the substr below then takes the whole number.
    const std::size_t percent = number.find('%');
    if (!OnlyOf(number.substr(0, percent), kDialAlphabet)) return false;
    if (percent == npos) return true;
    const std::string extension = number.substr(percent + 1);
    // An extension shorter than two characters simply compares unequal here, so it is judged as an
    // ordinary extension.
    if (extension.compare(0, 2, kBearerExtension) != 0)
        return std::none_of(extension.begin(), extension.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
    // From "12345%P=71,0,1" this leaves "71,0,1", which passes as digits and commas. "12345%P="
    // leaves nothing and is refused.
    const std::string code = extension.substr(2);
    return code == "A" || code == "D" || (!code.empty() && OnlyOf(code, kBearerCodeAlphabet));
}

// A host name: dot-separated labels of letters, digits and "-" (not at either end of a label), at
// most 63 bytes each and 253 in all, a final dot allowed; the last label is not all digits, so a
// malformed address ("10.0.0.256") is no name either.
bool IsHostName(std::string name) {
    // Only one final dot is dropped. "host.." becomes "host.", whose second label is empty, and
    // fails in the loop.
    if (!name.empty() && name.back() == '.') name.pop_back();
    // The length is taken after the final dot is gone, so that dot does not count towards the 253.
    if (name.empty() || name.size() > kMaxHostName) return false;
    std::string label;
    // Takes one label per round, with start just past the last dot. For "ab.c1" the rounds see
    // "ab" and "c1"; the second finds no further dot and leaves the loop. The label is declared
    // outside because the last one is tested again after the loop.
    for (std::size_t start = 0;;) {
        const std::size_t dot = name.find('.', start);
        label = name.substr(start, dot == npos ? npos : dot - start);
        if (label.empty() || label.size() > kMaxHostLabel || label.front() == '-' || label.back() == '-') return false;
        // Plain ranges are compared instead of calling isalnum, whose answer depends on the locale
        // and could let other letters in.
        const bool ok = std::all_of(label.begin(), label.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        });
        if (!ok) return false;
        if (dot == npos) break;
        start = dot + 1;
    }
    // label still holds the last label here; the loop can only be left by its break after that
    // label has passed the other tests.
    return !IsDigits(label);
}

// A host name, or an IPv4 or IPv6 literal.
bool IsAddress(const std::string& address) {
    // inet_pton reads up to the first zero byte, so without this test a valid literal followed by
    // a zero byte and more text would pass as a whole.
    if (address.find('\0') != npos) return false;
    in_addr v4{};
    in6_addr v6{};
    // inet_pton returns 1 only for a well-formed literal. The literals need their own tests
    // because IsHostName refuses a last label of digits, as an IPv4 address has, and the colons of
    // IPv6.
    return inet_pton(AF_INET, address.c_str(), &v4) == 1 || inet_pton(AF_INET6, address.c_str(), &v6) == 1 ||
           IsHostName(address);
}

// A host's text as a log line shows it: line ends and control bytes escaped.
std::string Shown(const std::string& text) { return plat::EscapeBytes(text); }

}  // namespace

// The order in which statement keywords are recognised: the first that stands at the start of the
// line decides, so every keyword stands before the shorter ones it begins with.
const CCommandsEx::Keyword CCommandsEx::kKeywords[] = {
    {"//", 2, nullptr},
    {"set_timeout", 11, &CCommandsEx::OperatorSETTIMEOUT},
    {"set_pin", 7, &CCommandsEx::OperatorSETPIN},
    {"set_read_length", 15, &CCommandsEx::OperatorSETREADLENGTH},
    {"set", 3, &CCommandsEx::OperatorSET},
    {"NoDlimRead", 10, &CCommandsEx::OperatorReadNoDelim},
    {"read", 4, &CCommandsEx::OperatorREAD},
    {"write_def_baud", 14, &CCommandsEx::OperatorWRITE_DEF_BAUD},
    {"write", 5, &CCommandsEx::OperatorWRITE},
    {"if", 2, &CCommandsEx::OperatorIF},
    {"default_baud", 12, &CCommandsEx::OperatorDEFAULTBAUD},
    {"begin_for", 9, &CCommandsEx::OperatorBeginFOR},
    {"end_for", 7, &CCommandsEx::OperatorEndFOR},
    {"goto", 4, &CCommandsEx::OperatorGotoStatement},
    {"message_box", 11, &CCommandsEx::OperatorMESSAGE_BOX},
    {"dialup_ip", 9, &CCommandsEx::OperatorDIALUPIP},
    {"dialup", 6, &CCommandsEx::OperatorDIALUP},
    {"def_timeout", 11, &CCommandsEx::OperatorDEFTIMEOUT},
    {"pause", 5, &CCommandsEx::OperatorPAUSE},
    {"add_cr", 6, &CCommandsEx::OperatorADDCRLF},
    {"endof", 5, &CCommandsEx::OperatorENDOF},
    {"startcut", 8, &CCommandsEx::OperatorSTARTCUT},
    {"endcut", 6, &CCommandsEx::OperatorENDCUT},
    {"startof", 7, &CCommandsEx::OperatorSTARTOF},
    {"surround_pin", 12, &CCommandsEx::OperatorSURROUNDPIN},
    {"get_ip", 6, &CCommandsEx::OperatorGETIP},
    {"exit", 4, &CCommandsEx::OperatorEXIT},
    {"Find", 4, &CCommandsEx::OperatorFindStatement},
    {"clear_buf", 9, &CCommandsEx::OperatorCLEARBUFF},
    {"change_baud", 11, &CCommandsEx::OperatorCHANGEBAUD},
    {"need_handshake", 14, &CCommandsEx::OperatorNEEDHANDSHAKE},
    {"Format_Write", 12, &CCommandsEx::OperatorFORMATWRITE},
    {"iplist_setup", 12, &CCommandsEx::OperatorIPLISTSETUP},
    {"reset", 5, &CCommandsEx::OperatorRESET},
    {"poweron", 7, &CCommandsEx::OperatorPOWERON},
    {"poweroff", 8, &CCommandsEx::OperatorPOWEROFF},
};

// The engine uses the port handle but does not close it. CreateCommonFunc may give nothing, which
// is why m_pCommonFunc is tested before use throughout.
CCommandsEx::CCommandsEx(EReceiverLanguage language, HANDLE port, HWND window)
    : m_hPort(port), m_pCommonFunc(CreateCommonFunc(language, window)) {
    // 13 is the carriage return; the calls to SetReplyTerminator and ClearReplyTerminator below
    // change this rule for later reads.
    if (m_pCommonFunc) m_pCommonFunc->SetReplyTerminator(13);
    ClearStore();
}

// Needs the port to be still open when the engine goes. Nothing is written unless SetTimeouts has
// recorded the port's first time-outs, so a run without "set_timeout" leaves the port untouched.
CCommandsEx::~CCommandsEx() {
    // Whatever "set_timeout" and "def_timeout" did, the port leaves with the time-outs it came with.
    if (m_bOriginalSaved && m_hPort != INVALID_HANDLE_VALUE) {
        // The warning number 19640 goes with a failed write of the time-outs, 19639 with a failed
        // read of them.
        if (!plat::SetCommTimeouts(m_hPort, &m_originalTimeouts) && m_pCommonFunc) m_pCommonFunc->ShowWarning(19640);
    }
}

// The saved time-outs describe the port they were read from. Dropping the flags keeps
// "def_timeout" and the destructor from writing them into the new port.
void CCommandsEx::SetPort(HANDLE port) {
    m_hPort = port;
    m_bTimeoutsChanged = m_bTimeoutsSaved = m_bOriginalSaved = false;
}

// A length out of range is refused and the old one stays, rather than being cut to fit.
// ReceiveFromPort sizes its buffer by m_nReadLength, so the value must stay within these bounds.
bool CCommandsEx::SetReadLength(int length) {
    if (length < kMinReadLength || length > kMaxReadLength) return false;
    m_nReadLength = length;
    return true;
}

void CCommandsEx::ClearReplyTerminator() {
    if (m_pCommonFunc) m_pCommonFunc->ClearReplyTerminator();
}

void CCommandsEx::SetReplyTerminatorCR() {
    if (m_pCommonFunc) m_pCommonFunc->SetReplyTerminator(13);
}

// ---- running ------------------------------------------------------------------------------------

bool CCommandsEx::LoadMapFile(const CStringW& path) { return LoadMapFile(path.ToUtf8().c_str()); }

// The order matters: the parameter block is bound to variables first, secrets are marked before
// anything can log them, and the host's values are checked before the script is opened. The result
// is true only when both passes succeed and the script did not leave through "exit_false".
bool CCommandsEx::LoadMapFile(const char* path) {
    // The counter and flags of a run start afresh here. The read length, the added line end and
    // the handshake flag are not reset in this method.
    m_nStatements = 0;
    m_bExitFalse = false;
    m_bBareLfNoted = false;
    BindDeviceVariables();
    // The host's password and PIN never show in a log line or a trace of this run.
    MarkSecret(m_params.password);
    MarkSecret(m_params.pinCode);
    // A refused value stops the run while nothing has been sent to the port yet.
    if (!HostValuesFit()) {
        ReadBackDeviceVariables();
        ClearStore();
        return false;
    }

    plat::ReadOnlyMapping mapping;
    plat::DWORD error = 0;
    const std::string name = path ? path : "";
    // A null path never reaches Open; name is then empty and serves only the messages below.
    const bool mapped = path != nullptr && mapping.Open(name, error);
    // A file that was mapped but is larger than INT_MAX bytes takes the same way out as one that
    // could not be opened, with a log line of its own.
    if (!mapped || mapping.Size() > static_cast<std::size_t>(INT_MAX)) {
        if (mapped) LOGMESSAGE(1, "CCommands::LoadMapFile: '%s' is too large for a script", name.c_str());
        const CStringW text = XlateText(u"Could not load ") + FileFuncs::ExtractFileNameWithExtFromPathName(Wide(name));
        MessagePopup(m_pCommonFunc ? m_pCommonFunc->GetNotifyWnd() : nullptr, text, XlateText(u"Error"), kPopupStop);
        ClearStore();
        return false;
    }
    // Has to be set before the passes: StopScript ends a script by moving the next-line position
    // to this size.
    m_nFileSize = mapping.Size();
    SetFilePosition(0);
    // data points into the mapping, so mapping must live until both passes are done; as a local it
    // does so until the return.
    const char* data = mapping.Data();
    bool ok = ParseStringFromFile(data, 0);
    // Statements run only after the whole file has gone through the declaration pass, so a "goto"
    // can jump to a label further down. A failed first pass means that no statement runs at all.
    if (ok) ok = ParseStringFromFile(data, 1);
    // Must come before ClearStore, which empties the variables that are copied back here. It also
    // happens after a failed pass, so the host gets the values as far as the script came.
    ReadBackDeviceVariables();
    ClearStore();
    // A script that ran through without an error still counts as failed when it jumped to
    // "exit_false".
    const bool result = ok && !m_bExitFalse;
    m_nFileSize = 0;
    SetFilePosition(0);
    return result;
}

// Looks for the first table entry whose text the line begins with and hands the line to that
// handler. The text keeps its keyword but loses the leading white space.
bool CCommandsEx::ExecuteString(const std::string& line) {
    std::size_t skip = 0;
    while (skip < line.size() && std::isspace(static_cast<unsigned char>(line[skip]))) ++skip;
    const std::string text = line.substr(skip);
    // Only the keyword's own characters are compared, and what follows is left to the handler:
    // "goto7" reaches the same handler as "goto 7".
    for (const Keyword& k : kKeywords) {
        if (text.compare(0, k.length, k.text) != 0) continue;
        return k.handler ? (this->*k.handler)(text) : true;  // no handler: a comment
    }
    // A line that matches no keyword succeeds without effect. Label lines depend on this: the
    // first pass has dealt with them, and the second meets them again.
    return true;
}

// An empty value is not registered, as there is nothing in it to hide.
void CCommandsEx::MarkSecret(const CStringA& value) {
    if (!value.IsEmpty()) qiv_logging::AddSecretValue(value.Buffer());
}

// Tests the number, the PIN, the address and the list in turn and stops at the first that does not
// fit. Empty values pass, because a script need not use them; the statement that needs one deals
// with its absence.
bool CCommandsEx::HostValuesFit() const {
    // The statements send these into AT command lines as they stand: a line end or ";" in one would
    // put commands of its own on the wire.
    const std::string number = m_params.dialNumber.Buffer();
    if (!number.empty() && !IsDialNumber(number)) {
        LOGMESSAGE(1, "CCommands::LoadMapFile: dialNumber '%s' is no dial number (digits, * # + A-D, dial modifiers, "
                      "a %%P= bearer); the script is not run", Shown(number).c_str());
        return false;
    }
    const std::string pin = m_params.pinCode.Buffer();
    if (!pin.empty() && !IsPin(pin)) {
        // Unlike the other messages, this one gives only the rule and leaves the value out, since
        // it is a PIN.
        LOGMESSAGE(1, "CCommands::LoadMapFile: pinCode is no PIN of %zu to %zu digits; the script is not run",
                   kMinPinDigits, kMaxPinDigits);
        return false;
    }
    const std::string address = m_params.ipAddress.Buffer();
    if (!address.empty() && !IsAddress(address)) {
        LOGMESSAGE(1, "CCommands::LoadMapFile: ipAddress '%s' is no host name or IP address; the script is not run",
                   Shown(address).c_str());
        return false;
    }
    for (std::size_t i = 0; i < m_params.ipList.size(); ++i) {
        const std::string entry = m_params.ipList[i].Buffer();
        if (!entry.empty() && !IsAddress(entry)) {
            // Entries are counted from 1 here, as they are when the list is sent to the device.
            LOGMESSAGE(1, "CCommands::LoadMapFile: ipList entry %zu '%s' is no host name or IP address; the script "
                          "is not run", i + 1, Shown(entry).c_str());
            return false;
        }
    }
    return true;
}

// ---- port traffic -------------------------------------------------------------------------------

bool CCommandsEx::SendToPort(const std::string& text) {
    // Tested before the handle, because the error for a bad handle is shown through this object.
    if (!m_pCommonFunc) {
        LOGMESSAGE(1, "CCommands::SendToPort: 'm_pCommonFunc' is failed");
        return false;
    }
    if (m_hPort == INVALID_HANDLE_VALUE) {
        m_pCommonFunc->ShowError(kErrorInvalidHandle);
        LOGMESSAGE(1, "CCommands::SendToPort: handle is invalid");
        return false;
    }
    std::string bytes = text;
    // The line end is added only when the text holds no line feed anywhere: "AT" goes out as
    // "AT\r\n", while "AT\n" goes out as it stands.
    if (m_bAddCrLf && text.find('\n') == npos) bytes += "\r\n";
    if (!m_pCommonFunc->SendCmd(m_hPort, bytes.data(), static_cast<int>(bytes.size()))) {
        // The text is logged in full, so a secret in it has to be registered with AddSecretValue
        // before it is sent.
        LOGMESSAGE(1, "CCommands::SendToPort: '%s' : send-to-port operation is failed", text.c_str());
        return false;
    }
    return true;
}

// Fills text only when the read succeeds; on failure it stays as the caller left it. Callers that
// must not see an old reply clear it first.
bool CCommandsEx::ReceiveFromPort(std::string& text) {
    if (m_hPort == INVALID_HANDLE_VALUE) {
        if (m_pCommonFunc) m_pCommonFunc->ShowError(kErrorInvalidHandle);
        LOGMESSAGE(1, "CCommands::ReceiveFromPort: handle is invalid");
        return false;
    }
    if (!m_pCommonFunc) {
        LOGMESSAGE(1, "CCommands::ReceiveFromPort: 'm_pCommonFunc' is failed");
        return false;
    }
    if (m_nPreReadDelay > 0) plat::Sleep(m_nPreReadDelay);
    // Filled with zeros, so a reply shorter than the buffer is followed by the zero that marks its
    // end below.
    std::vector<char> buffer(static_cast<std::size_t>(m_nReadLength), 0);
    if (!m_pCommonFunc->ReceiveCmd(m_hPort, buffer.data(), m_nReadLength)) {
        LOGMESSAGE(1, "CCommands::ReceiveFromPort: receive-from-port operation is failed");
        return false;
    }
    // The reply ends at its first zero byte. strnlen also stops at the end of the buffer, which
    // matters when the reply fills it and no zero follows.
    text.assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
    return true;
}

void CCommandsEx::SendStatusText(const CStringW& text) {
    HWND window = m_pCommonFunc ? m_pCommonFunc->GetNotifyWnd() : nullptr;
    // Leaves before the copy is made, since without a window nothing would delete it.
    if (!window) return;
    // The window takes the text over and deletes it.
    plat::SendMessage(window, UM_STATUS_TEXT, 1, reinterpret_cast<std::intptr_t>(new CStringW(text)));
}

// ---- writing and reading ------------------------------------------------------------------------

bool CCommandsEx::OperatorWRITE(const std::string& line) {
    std::string arg;
    if (!ParenthesisArgumentOrFail(line, arg, "OperatorWRITE")) return false;
    // A variable's name wins over the literal. The argument reader takes quotes off, so a quoted
    // text that equals a variable's name also sends that variable's value.
    const int index = FindVariable(arg);
    const std::string& text = index >= 0 ? m_variables[static_cast<std::size_t>(index)].m_strValue : arg;
    // A failed send fails the statement only when OutsideLoops holds. Otherwise the script goes
    // on, which lets a loop try again in its next round.
    if (!SendToPort(text) && OutsideLoops()) return false;
    return true;
}

bool CCommandsEx::OperatorREAD(const std::string& line) {
    std::string name;
    if (!ParenthesisArgumentOrFail(line, name, "OperatorREAD")) return false;
    const int index = FindVariable(name);
    if (index < 0) {
        LOGMESSAGE(1, "CCommands::OperatorREAD: %s : undeclared identifire in '%s' line", name.c_str(), line.c_str());
        return false;
    }
    // The reply goes into the text value only, and the variable's type is not tested.
    std::string& text = m_variables[static_cast<std::size_t>(index)].m_strValue;
    // Cleared before the read, so that after a failed read inside a loop a later "Find" does not
    // match the reply of an earlier round.
    text.clear();
    if (!ReceiveFromPort(text) && OutsideLoops()) return false;
    LOGMESSAGE(2, "\r\n\r\n reading result: %s \r\n\r\n", text.c_str());
    return true;
}

// Differs from "read" in two ways: the reply terminator is switched off for this one read, and a
// failed read does not end the script, inside a loop or outside.
bool CCommandsEx::OperatorReadNoDelim(const std::string& line) {
    std::string name;
    if (!ParenthesisArgumentOrFail(line, name, "OperatorReadNoDelim")) return false;
    const int index = FindVariable(name);
    if (index < 0) {
        LOGMESSAGE(1, "CCommands::OperatorReadNoDelim: %s : undeclared identifire in '%s' line", name.c_str(),
                   line.c_str());
        return false;
    }
    if (!m_pCommonFunc) {
        LOGMESSAGE(1, "CCommands::OperatorReadNoDelim: 'm_pCommonFunc' is failed");
        return false;
    }
    // The read takes whatever arrives, line ends included; the terminator in force before comes back.
    const bool wasOn = m_pCommonFunc->IsTerminatorMode();
    // Mode and character are both noted before the clearing call, because the character is needed
    // to switch the mode on again.
    const char terminator = m_pCommonFunc->GetReplyTerminator();
    m_pCommonFunc->ClearReplyTerminator();
    std::string& text = m_variables[static_cast<std::size_t>(index)].m_strValue;
    text.clear();
    ReceiveFromPort(text);  // a failed read leaves the text empty and does not fail the statement
    // Restored only when it was on before; a terminator that the host had cleared stays cleared.
    if (wasOn) m_pCommonFunc->SetReplyTerminator(terminator);
    return true;
}

bool CCommandsEx::OperatorWRITE_DEF_BAUD(const std::string& line) {
    std::string format;
    std::string why;
    CScriptFormat checked;
    if (!ParenthesisArgument(line, format)) {
        LOGMESSAGE(1, "CCommands::OperatorWRITE_DEF_BAUD: Error in line %s", line.c_str());
        return false;
    }
    // The format comes from the script, so it is checked to suit one integer argument before the
    // rate is put into it.
    if (!checked.Parse(format, CScriptFormat::EArg::Integer, why)) {
        LOGMESSAGE(1, "CCommands::OperatorWRITE_DEF_BAUD: format '%s' refused: %s", format.c_str(), why.c_str());
        LOGMESSAGE(1, "CCommands::OperatorWRITE_DEF_BAUD: Error in line %s", line.c_str());
        return false;
    }
    // The send result is returned directly, so a failed send fails this statement inside a loop
    // too, unlike "write".
    return SendToPort(checked.Apply(static_cast<std::int64_t>(m_nDefaultBaud)));
}

// Sends a quoted format with at most one variable filled in. The variable's declared type decides
// which kind of argument the format is checked for and which of its values is used.
bool CCommandsEx::OperatorFORMATWRITE(const std::string& line) {
    const int open = FindOpenParenthesis(line);
    std::string format;
    if (open < 0 || !FindQuotes(format, line, static_cast<std::size_t>(open))) {
        LOGMESSAGE(1, "CCommands::OperatorFORMATWRITE: no parenthesis in '%s' line", line.c_str());
        return false;
    }
    // The argument: after the format's closing quote, from the first comma to the next comma or ")".
    const std::size_t firstQuote = line.find('"', static_cast<std::size_t>(open));
    // FindQuotes gives the text but not its place, so the quotes are searched for again. Both
    // searches succeed, because FindQuotes has already found the pair from the same start.
    const std::size_t closingQuote = line.find('"', firstQuote + 1);
    const std::string after = line.substr(closingQuote + 1);
    std::string arg;
    // Searching behind the closing quote keeps commas within the format out of the way. For a rest
    // of ", NAME)" the comma is at 0 and the ")" at 6, so five characters are taken and trimmed to
    // "NAME".
    const std::size_t comma = after.find(',');
    if (comma != npos) {
        const std::size_t end = after.find_first_of(",)", comma + 1);
        arg = Trim(after.substr(comma + 1, end == npos ? npos : end - comma - 1));
    }
    // Without an argument, or with a name that is not declared, v stays null and the format is
    // filled as text with an empty string.
    const int index = arg.empty() ? -1 : FindVariable(arg);
    const ScriptVariable* v = index >= 0 ? &m_variables[static_cast<std::size_t>(index)] : nullptr;
    CScriptFormat::EArg kind = CScriptFormat::EArg::Text;
    if (v && v->m_nType == INT_TYPE) kind = CScriptFormat::EArg::Integer;
    if (v && v->m_nType == DOUBLE_TYPE) kind = CScriptFormat::EArg::Double;
    CScriptFormat checked;
    std::string why;
    if (!checked.Parse(format, kind, why)) {
        LOGMESSAGE(1, "CCommands::OperatorFORMATWRITE: format '%s' refused: %s", format.c_str(), why.c_str());
        LOGMESSAGE(1, "CCommands::OperatorFORMATWRITE: no parenthesis in '%s' line", line.c_str());
        return false;
    }
    std::string text;
    // v is not null in the Integer and Double cases, since kind takes those values only from an
    // existing variable; only the Text case has to test it.
    switch (kind) {
        case CScriptFormat::EArg::Integer: text = checked.Apply(static_cast<std::int64_t>(v->m_nValue)); break;
        case CScriptFormat::EArg::Double: text = checked.Apply(v->m_dValue); break;
        case CScriptFormat::EArg::Text: text = checked.Apply(v ? v->m_strValue : std::string()); break;
    }
    if (!SendToPort(text) && OutsideLoops()) return false;
    return true;
}

// ---- buffers and time-outs ----------------------------------------------------------------------

bool CCommandsEx::OperatorCLEARBUFF(const std::string&) {
    if (m_hPort == INVALID_HANDLE_VALUE) {
        if (m_pCommonFunc) m_pCommonFunc->ShowError(kErrorInvalidHandle);
        LOGMESSAGE(1, "CCommands::OperatorCLEARBUFF: handle is invalid");
        return false;
    }
    // Throws away output not yet sent and input not yet read, so the next read does not begin with
    // the rest of an older reply.
    if (!plat::PurgeComm(m_hPort, plat::PURGE_TXCLEAR | plat::PURGE_RXCLEAR)) {
        LOGMESSAGE(1, "CCommands::OperatorCLEARBUFF: clear buff failed");
        return false;
    }
    return true;
}

// Keeps two records. m_savedTimeouts is renewed at each call and serves "def_timeout";
// m_originalTimeouts is taken once per port and serves the destructor. After two "set_timeout"
// statements, "def_timeout" goes back to the values of the first, while the destructor goes back
// to those the port came with.
bool CCommandsEx::SetTimeouts(std::uint32_t interval, std::uint32_t constant, std::uint32_t multiplier) {
    if (m_hPort == INVALID_HANDLE_VALUE) {
        if (m_pCommonFunc) m_pCommonFunc->ShowError(kErrorInvalidHandle);
        return false;
    }
    if (!plat::GetCommTimeouts(m_hPort, &m_savedTimeouts)) {
        if (m_pCommonFunc) m_pCommonFunc->ShowWarning(19639);
        return false;
    }
    m_bTimeoutsSaved = true;
    if (!m_bOriginalSaved) {
        m_originalTimeouts = m_savedTimeouts;
        m_bOriginalSaved = true;
    }
    // Starts from the port's present values, so the fields not set here, such as the write
    // time-outs, keep what they had.
    plat::CommTimeouts t = m_savedTimeouts;
    t.ReadIntervalTimeout = interval;
    t.ReadTotalTimeoutConstant = constant;
    t.ReadTotalTimeoutMultiplier = multiplier;
    if (!plat::SetCommTimeouts(m_hPort, &t)) {
        if (m_pCommonFunc) m_pCommonFunc->ShowWarning(19640);
        return false;
    }
    return true;
}

bool CCommandsEx::OperatorSETTIMEOUT(const std::string& line) {
    int n = 0;
    // The result code is tested and not the number, because -1 can be a value the script really
    // wrote.
    if (ReadIntegerArgument(line, n) != EArgument::Read) {
        LOGMESSAGE(1, "CCommands::OperatorSETTIMEOUT: parameter is not integer type in '%s' line", line.c_str());
        return false;
    }
    // The argument counts 255 ms more than the read's total constant; below 255 there is none.
    const std::uint32_t constant = n < kTimeoutBase ? 0u : static_cast<std::uint32_t>(n - kTimeoutBase);
    if (n < kTimeoutBase)
        LOGMESSAGE(2, "CCommands::OperatorSETTIMEOUT: %d is below %d; the read total constant is 0", n, kTimeoutBase);
    // The constant cannot have wrapped round: any argument below 255, a negative one included, has
    // become 0 before the conversion to unsigned.
    if (!SetTimeouts(kTimeoutInterval, constant, kTimeoutMultiplier)) return false;
    m_bTimeoutsChanged = true;
    return true;
}

bool CCommandsEx::OperatorDEFTIMEOUT(const std::string&) {
    if (!m_bTimeoutsSaved) {
        // Nothing was saved: writing an empty record would make reads wait for ever.
        LOGMESSAGE(2, "CCommands::OperatorDEFTIMEOUT: no 'set_timeout' before; the time-outs stay");
        return true;
    }
    if (m_hPort == INVALID_HANDLE_VALUE) {
        if (m_pCommonFunc) m_pCommonFunc->ShowError(kErrorInvalidHandle);
        return false;
    }
    // m_bTimeoutsSaved stays set, so a second "def_timeout" writes the same record again without
    // harm.
    if (!plat::SetCommTimeouts(m_hPort, &m_savedTimeouts)) {
        if (m_pCommonFunc) m_pCommonFunc->ShowWarning(19640);
        return false;
    }
    m_bTimeoutsChanged = false;
    return true;
}

bool CCommandsEx::OperatorSETREADLENGTH(const std::string& line) {
    int n = 0;
    if (ReadIntegerArgument(line, n) != EArgument::Read) {
        LOGMESSAGE(1, "CCommands::OperatorSETREADLENGTH: parameter is not integer type in '%s' line", line.c_str());
        return false;
    }
    // Both bounds refuse the statement and leave the old length in force, as SetReadLength does
    // for the host.
    if (n > kMaxReadLength) {
        LOGMESSAGE(1, "CCommands::OperatorSETREADLENGTH: parameter exceeds desigh length in '%s' line", line.c_str());
        return false;
    }
    if (n < kMinReadLength) {
        LOGMESSAGE(1, "CCommands::OperatorSETREADLENGTH: parameter is below the least length %d in '%s' line",
                   kMinReadLength, line.c_str());
        return false;
    }
    m_nReadLength = n;
    return true;
}

bool CCommandsEx::OperatorADDCRLF(const std::string& line) {
    bool flag = false;
    if (!GetSingleBoolParam(line, flag)) {
        LOGMESSAGE(1, "CCommands::OperatorADDCRLF: GetSingleBoolParam failed ('%s').", line.c_str());
        return false;
    }
    // Only the exact argument "true" switches the line end on; any other readable argument
    // switches it off.
    m_bAddCrLf = flag;
    return true;
}

// ---- the device's receiver port -----------------------------------------------------------------

bool CCommandsEx::OperatorCHANGEBAUD(const std::string& line) {
    // "change_baud" without parentheses, or with an argument that reads as -1, goes back to the
    // default rate.
    int baud = -1;
    const EArgument read = ReadIntegerArgument(line, baud);
    if (read == EArgument::OutOfRange) return false;  // never re-rated to a rate cut down to fit
    if (read == EArgument::Unreadable || baud == -1) return ChangeSlaveBaud(m_nDefaultBaud);
    return ChangeSlaveBaud(baud);
}

bool CCommandsEx::OperatorDEFAULTBAUD(const std::string&) { return ChangeSlaveBaud(m_nDefaultBaud); }

// Re-rates the device's port behind the controller. All checks that need no traffic come first, so
// a missing port name or a bad rate sends nothing. The receiver language then chooses between
// going through the daisy-chain object and sending the Vesk commands directly.
bool CCommandsEx::ChangeSlaveBaud(std::int64_t baud) {
    // Logs the point of failure and returns false, so that a caller can return its result in one
    // step.
    auto failedAt = [](int point) {
        LOGMESSAGE(1, "CCommands::ChangeSlaveBaud: Error from source code line %d", point);
        return false;
    };
    if (m_strDevicePort.empty()) return failedAt(kBaudNoPortName);
    if (!m_pCommonFunc) {
        LOGMESSAGE(1, "CCommands::ChangeSlaveBaud: 'm_pCommonFunc' is failed");
        return false;
    }
    // The upper bound makes the later conversion to int exact; the parameter is wider so that the
    // test sees the full value.
    if (baud <= 0 || baud > static_cast<std::int64_t>(INT_MAX)) {
        LOGMESSAGE(1, "CCommands::ChangeSlaveBaud: %lld is no baud rate", static_cast<long long>(baud));
        return false;
    }
    if (m_pCommonFunc->GetReceiverLanguage() != eLanguageVesk) {
        if (!m_pDaisyMode || !m_pDaisyMode->IsDaisyChainOpen()) {
            LOGMESSAGE(1, "CCommands::ChangeSlaveBaud: no open daisy chain to re-rate port '%s' through; only a Vesk "
                          "pass-through can be re-rated without one", m_strDevicePort.c_str());
            return false;
        }
        // A Novatel receiver has no breaking sequence of this kind: the chain leaves its pass-through,
        // the device's port is re-rated with the receiver's own command, and the ports are joined again.
        if (!m_pDaisyMode->QuitMasterToCmdMode()) return failedAt(kBaudBreakSend);
        // On failure the chain is joined again before leaving, so the device can still be reached
        // through it. The statement fails whatever that second call gives.
        if (!m_pCommonFunc->SetPortRate(m_hPort, m_strDevicePort.c_str(), static_cast<unsigned long>(baud))) {
            failedAt(kBaudRateSend);
            m_pDaisyMode->DaisyChain();
            return false;
        }
        if (!m_pDaisyMode->DaisyChain()) return failedAt(kBaudEchoSend);
        return true;
    }
    // The Vesk pass-through, whether the engine was lent its chain or not: the breaking sequence
    // returns the controller's port to command mode, the device port is re-rated, and the echo to it
    // joins the ports again. A reply that does not come is logged and the step goes on.
    auto send = [this, &failedAt](const CStringA& text, int point) {
        // A failed send ends the sequence at once, while a missing reply in readReply is only
        // logged.
        return m_pCommonFunc->SendCmd(m_hPort, text.Buffer().data(), text.GetLength()) ? true : failedAt(point);
    };
    auto readReply = [this, &failedAt](int point) {
        // The reply is read to take it off the port and is then dropped; left there, it would be
        // taken for the answer to the next command.
        char reply[kMaxReadLength] = {};
        if (!m_pCommonFunc->ReceiveCmd(m_hPort, reply, kMaxReadLength)) failedAt(point);
    };
    CStringA rate, echo;
    rate.Format(kSetRateFormat, m_strDevicePort.c_str(), static_cast<int>(baud));
    echo.Format(kEchoToPortFormat, m_strDevicePort.c_str());
    // Has to go first: while the pass-through is open, the rate command would travel on to the
    // device instead of reaching the controller.
    if (!send(CStringA(kBreakingSequence), kBaudBreakSend)) return false;
    readReply(kBaudBreakRead);
    if (!send(rate, kBaudRateSend)) return false;
    readReply(kBaudRateRead);
    if (!send(echo, kBaudEchoSend)) return false;
    readReply(kBaudEchoRead);
    return true;
}

bool CCommandsEx::OperatorNEEDHANDSHAKE(const std::string&) {
    // Only raises the flag; no handshake takes place here, and the rest of the line is not looked
    // at.
    m_bNeedHandshake = true;
    return true;
}

bool CCommandsEx::OperatorPAUSE(const std::string& line) {
    int ms = 0;
    // A negative number must not reach the conversion below: -2 would become 4294967294 ms, a wait
    // of over 49 days.
    if (ReadIntegerArgument(line, ms) != EArgument::Read || ms < 0) {
        LOGMESSAGE(1, "CCommands::OperatorPAUSE: parameter is not integer type in '%s' line", line.c_str());
        return false;
    }
    plat::Sleep(static_cast<std::uint32_t>(ms));
    return true;
}

// ---- the user -----------------------------------------------------------------------------------

bool CCommandsEx::OperatorMESSAGE_BOX(const std::string& line) {
    std::string arg;
    if (!ParenthesisArgumentOrFail(line, arg, "OperatorMESSAGE_BOX")) return false;
    const int index = FindVariable(arg);
    const CStringW text = Wide(index >= 0 ? m_variables[static_cast<std::size_t>(index)].m_strValue : arg);
    // The status text goes out before the popup is opened, so the notify window has it first.
    SendStatusText(text);
    MessagePopup(m_pCommonFunc ? m_pCommonFunc->GetNotifyWnd() : nullptr, text, XlateText(u"Message"),
                 kPopupInformation);
    return true;
}

// ---- the device ---------------------------------------------------------------------------------

bool CCommandsEx::OperatorRESET(const std::string& line) {
    SendStatusText(XlateText(u"Modem is being reset..."));
    if (!m_pDeviceControl) {
        LOGMESSAGE(1, "CCommands::OperatorRESET: DeviceControl not implemented.");
        return false;
    }
    bool async = false;
    // "reset(true)" takes the asynchronous way and any other readable argument the synchronous
    // one. An argument that cannot be read fails before the device is touched.
    if (!GetSingleBoolParam(line, async)) {
        LOGMESSAGE(1, "CCommands::OperatorRESET: GetSingleBoolParam failed ('%s').", line.c_str());
        return false;
    }
    if (async) {
        if (!m_pDeviceControl->AsyncronousReset()) {
            LOGMESSAGE(1, "CCommands::OperatorRESET: AsyncronousReset failed.");
            return false;
        }
        return true;
    }
    if (!m_pDeviceControl->SyncronousReset()) {
        LOGMESSAGE(1, "CCommands::OperatorRESET: SyncronousReset failed.");
        return false;
    }
    return true;
}

// Takes no argument, so text behind the keyword is ignored. Without a device control the statement
// fails, but the status text has been sent by then.
bool CCommandsEx::OperatorPOWERON(const std::string&) {
    SendStatusText(XlateText(u"Modem is being turned on..."));
    if (!m_pDeviceControl) {
        LOGMESSAGE(1, "CCommands::OperatorPOWERON: DeviceControl not implemented.");
        return false;
    }
    if (!m_pDeviceControl->PowerOn()) {
        LOGMESSAGE(1, "CCommands::OperatorPOWERON: power on failed.");
        return false;
    }
    return true;
}

bool CCommandsEx::OperatorPOWEROFF(const std::string&) {
    SendStatusText(XlateText(u"Modem is being turned off..."));
    if (!m_pDeviceControl) {
        LOGMESSAGE(1, "CCommands::OperatorPOWEROFF: DeviceControl not implemented.");
        return false;
    }
    if (!m_pDeviceControl->PowerOff()) {
        LOGMESSAGE(1, "CCommands::OperatorPOWEROFF: power off failed.");
        return false;
    }
    return true;
}

// ---- dialling, PIN and addresses ----------------------------------------------------------------

bool CCommandsEx::DefaultPin(std::string& pin) const {
    // This PIN comes from the settings and not from the host, so HostValuesFit has not seen it and
    // the same rule is applied here.
    pin = plat::GetSetting(kDefaultPinSetting, kDefaultPinValue);
    if (!IsPin(pin)) {
        LOGMESSAGE(1, "CCommands::MakeNumOrPin: the setting '%s' is no PIN of 4 to 8 digits", kDefaultPinSetting);
        return false;
    }
    return true;
}

// Sends a prefix followed by a value. With a comma in the statement both come from the script and
// kind is not used. Without one, kind chooses the host's value: 0 the dial number, 1 the PIN, 2
// the address, and any other the address list.
bool CCommandsEx::MakeNumOrPin(const std::string& line, int kind) {
    const int open = FindOpenParenthesis(line);
    if (open < 0) {
        LOGMESSAGE(1, "CCommands::MakeNumOrPin: no parenthesis in '%s' line", line.c_str());
        return false;
    }
    const std::size_t from = static_cast<std::size_t>(open);
    std::string first;
    // For dialup("ATDT", NUM), first is the text "ATDT" with its quotes still on. It therefore
    // names no variable, and FindQuotes then supplies the bare prefix.
    const int comma = FindComma(first, line, from);
    if (comma >= 0) {
        // Explicit form: prefix and value are both in the statement.
        std::string prefix;
        const int p = FindVariable(first);
        if (p >= 0) {
            prefix = m_variables[static_cast<std::size_t>(p)].m_strValue;
        } else if (!FindQuotes(prefix, line, 0)) {
            LOGMESSAGE(1, "CCommands::MakeNumOrPin: 1: no quotes in '%s' line", line.c_str());
            return false;
        }
        std::string second;
        // Reading starts at the comma, so second is NUM in that example, and the quotes of the
        // prefix are not found again when the value is a literal.
        if (!GetParenthesisContent(second, line, static_cast<std::size_t>(comma))) {
            LOGMESSAGE(1, "CCommands::MakeNumOrPin: (COMMA) no parenthesis in '%s' line", line.c_str());
            return false;
        }
        std::string value;
        const int v = FindVariable(second);
        if (v >= 0) {
            value = m_variables[static_cast<std::size_t>(v)].m_strValue;
        } else if (!FindQuotes(value, line, static_cast<std::size_t>(comma))) {
            LOGMESSAGE(1, "CCommands::MakeNumOrPin: 2: no quotes in '%s' line", line.c_str());
            return false;
        }
        return SendToPort(prefix + value);
    }

    std::string arg;
    if (!GetParenthesisContent(arg, line, from)) {
        LOGMESSAGE(1, "CCommands::MakeNumOrPin: (NO COMMA) no parenthesis in '%s' line", line.c_str());
        return false;
    }
    std::string prefix;
    // The reader has already taken quotes off, so a variable whose name equals the quoted prefix
    // is used in its place.
    const int p = FindVariable(arg);
    if (p >= 0) {
        prefix = m_variables[static_cast<std::size_t>(p)].m_strValue;
    } else if (!FindQuotes(prefix, line, from)) {
        LOGMESSAGE(1, "CCommands::MakeNumOrPin: 3: no quotes in '%s' line", line.c_str());
        return false;
    }

    switch (kind) {
        case 0: {
            std::string number = m_params.dialNumber.Buffer();
            // A missing number is no failure: StopScript ends the pass after this line, and the
            // true result lets the run count as completed.
            if (number.empty()) {
                LOGMESSAGE(1, "CCommands::MakeNumOrPin: Number is empty - Either 'base' setup or you forgot to write number");
                StopScript();
                return true;
            }
            // For "12345%P=D" the extension is "P=D". The bearer is set up first, then everything
            // from the "%" on is cut off, and the prefix goes out with "12345".
            const std::size_t percent = number.find('%');
            if (percent != npos) {
                const std::string extension = number.substr(percent + 1);
                SendStatusText(XlateText(u"Processing ") + Wide(extension));
                if (!ProcessNumberExtension(extension)) {
                    // A bearer that cannot be set up also ends the script without failing it, and
                    // nothing is dialled.
                    LOGMESSAGE(1, "CCommands::MakeNumOrPin: Cant process phone num ext.");
                    StopScript();
                    return true;
                }
                number.erase(percent);
            }
            SendStatusText(XlateText(u"Dialing Number ") + Wide(number));
            return SendToPort(prefix + number);
        }
        case 1: {
            std::string pin = m_params.pinCode.Buffer();
            // Unlike an empty number or address, an empty PIN is replaced by the default one, and
            // the statement fails if that is no PIN.
            if (pin.empty()) {
                LOGMESSAGE(1, "CCommands::MakeNumOrPin: Number or PIN code is empty");
                if (!DefaultPin(pin)) return false;
                LOGMESSAGE(1, "CCommands::MakeNumOrPin: the default PIN (setting '%s') is sent", kDefaultPinSetting);
                // Must precede the send, because SendToPort logs its text when the send fails and
                // the default PIN was not among the values marked at the start.
                qiv_logging::AddSecretValue(pin);
            }
            // The host's PIN was marked secret when the run started; a surrounded one holds it.
            return SendToPort(prefix + pin);
        }
        case 2: {
            const std::string address = m_params.ipAddress.Buffer();
            if (address.empty()) {
                LOGMESSAGE(1, "CCommands::MakeNumOrPin: Address is empty - Either 'base' setup or you forgot to write number");
                // Ends the script quietly, as for an empty number.
                StopScript();
                return true;
            }
            SendStatusText(XlateText(u"Dialing Address ") + Wide(address));
            return SendToPort(prefix + address);
        }
        default: {
            // Each entry goes out with its number, counted from 1: prefix "X" with entries a and b
            // gives "X1=a" and "X2=b". An empty list sends nothing and the script goes on. An
            // empty entry ends the script, but the entries before it have been sent by then.
            for (std::size_t i = 0; i < m_params.ipList.size(); ++i) {
                const std::string entry = m_params.ipList[i].Buffer();
                if (entry.empty()) {
                    LOGMESSAGE(1, "CCommands::MakeNumOrPin: Address is empty - Either 'base' setup or you forgot to write number");
                    StopScript();
                    return true;
                }
                if (!SendToPort(prefix + std::to_string(i + 1) + "=" + entry)) return false;
                // Leaves the device time to take in one entry before the next; the wait also
                // follows the last.
                plat::Sleep(kIpListGapMs);
            }
            return true;
        }
    }
}

bool CCommandsEx::ProcessNumberExtension(const std::string& extension) {
    if (extension.compare(0, 2, "P=") != 0) return true;  // not a bearer: nothing to do
    std::string code = extension.substr(2);
    // The two letters stand for fixed codes, so "P=D" sends "AT+CBST=71". Any other code is sent
    // as written, and HostValuesFit has limited it to digits and commas.
    if (code == "A") code = "7";
    else if (code == "D") code = "71";
    if (!SendToPort("AT+CBST=" + code)) return false;
    plat::Sleep(kBearerSettleMs);
    // Drops the modem's answer to the bearer command, so that it is not read as the answer to the
    // dialling. The empty argument is not used.
    return OperatorCLEARBUFF(std::string());
}

bool CCommandsEx::OperatorSURROUNDPIN(const std::string& line) {
    std::string around;
    if (!ParenthesisArgumentOrFail(line, around, "OperatorSURROUNDPIN")) return false;
    // There is no fallback to the default PIN here; only a PIN given by the host can be
    // surrounded.
    if (m_params.pinCode.IsEmpty()) {
        LOGMESSAGE(1, "CCommands::OperatorSURROUNDPIN: pin code is empty");
        return false;
    }
    // The whole argument goes in front of the PIN and again behind it.
    const std::string pin = around + m_params.pinCode.Buffer() + around;
    // The changed PIN stays in the parameter block for the statements that follow:
    // "surround_pin(*)" turns 1234 into *1234*, and a second one into **1234**. The digit rule was
    // applied before the script started and is not applied again.
    m_params.pinCode = CStringA(pin.c_str(), static_cast<int>(pin.size()));
    return true;
}

bool CCommandsEx::OperatorGETIP(const std::string& line) {
    std::string name;
    if (!ParenthesisArgumentOrFail(line, name, "OperatorGETIP")) return false;
    const int index = FindVariable(name);
    if (index < 0) {
        LOGMESSAGE(1, "CCommands::OperatorGETIP: '%s' undeclared identifire in '%s' line", name.c_str(), line.c_str());
        return false;
    }
    ScriptVariable& v = m_variables[static_cast<std::size_t>(index)];
    // Only a string variable can take the address; for another type the statement fails and the
    // variable stays as it was.
    if (v.m_nType != STRING_TYPE) {
        LOGMESSAGE(1, "CCommands::OperatorGETIP: '%s' is not STRING type in '%s' line", name.c_str(), line.c_str());
        return false;
    }
    // Here a missing address fails the statement, whereas dialling with a missing address ends the
    // script without failure.
    if (m_params.ipAddress.IsEmpty()) {
        LOGMESSAGE(1, "CCommands::OperatorGETIP: IP address is empty");
        return false;
    }
    v.m_strValue = m_params.ipAddress.Buffer();
    return true;
}
