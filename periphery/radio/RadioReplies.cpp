// The reply rules of the radios, each a function of the reply text alone.
#include "periphery/radio/RadioReplies.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace periphery::radio {

namespace {

// Labels of the two switches in the Satel menu listing (the listing is lower-cased first).
constexpr char kCorrectionLabel[] = "error correction";
constexpr char kCheckLabel[] = "error check";
constexpr char kOn[] = "on";

// Values the internal spread-spectrum modem reports, by table, in index order.
const char* const kPowerValues[] = {"1 W", "250 mW"};
const char* const kLinkRateValues[] = {"9600", "12000", "17000", "24000", "51000"};
const char* const kModeValues[] = {"OFF", "Receiver", "Transmitter"};

constexpr double kVersionEpsilon = 1e-15;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A decimal integer as "%d" or atoi read it: white space, an optional sign, digits. Clamped to the
// int range instead of overflowing. False when no digit follows.
bool ReadInt(const char* p, int& value) {
    while (IsSpace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (!IsDigit(*p)) return false;
    long long v = 0;
    for (; IsDigit(*p); ++p) {
        v = v * 10 + (*p - '0');
        if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) v = -v;
    value = v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : static_cast<int>(v));
    return true;
}

template <std::size_t N>
int IndexIn(const char* value, const char* const (&table)[N]) {
    for (std::size_t i = 0; i < N; ++i)
        if (std::strstr(value, table[i]) != nullptr) return static_cast<int>(i);
    return -1;
}

}  // namespace

double SatelFirmwareVersion(const char* reply) {
    if (!reply || reply[0] == 0) return 0.0;
    // The number is read as atof reads a plain decimal: white space, a sign, digits, a fraction.
    const char* p = reply + 1;
    while (IsSpace(*p)) ++p;
    const char* start = p;
    if (*p == '+' || *p == '-') ++p;
    while (IsDigit(*p)) ++p;
    if (*p == '.') {
        ++p;
        while (IsDigit(*p)) ++p;
    }
    const std::string number(start, static_cast<std::size_t>(p - start));
    return std::strtod(number.c_str(), nullptr) + kVersionEpsilon;
}

bool SatelFcsStates(const char* lowerMenu, bool& correctionOn, bool& checkOn) {
    if (!lowerMenu) return false;
    const char* correction = std::strstr(lowerMenu, kCorrectionLabel);
    if (!correction) return false;
    const char* afterCorrection = correction + sizeof kCorrectionLabel - 1;
    // The state begins one character after the label and is two characters long.
    if (afterCorrection[0] == 0 || afterCorrection[1] == 0 || afterCorrection[2] == 0) return false;
    const char* check = std::strstr(afterCorrection, kCheckLabel);
    if (!check) return false;
    const char* afterCheck = check + sizeof kCheckLabel - 1;
    if (afterCheck[0] == 0 || afterCheck[1] == 0 || afterCheck[2] == 0) return false;
    correctionOn = std::strncmp(afterCorrection + 1, kOn, 2) == 0;
    checkOn = std::strncmp(afterCheck + 1, kOn, 2) == 0;
    return true;
}

int SatelChannelCount(const char* reply) {
    int count = 0;
    if (!reply || !ReadInt(reply, count) || count < 0) return 0;
    return count;
}

bool SatelFrequency(const char* reply, double& mhz) {
    if (!reply) return false;
    double value = 0.0;
    if (std::sscanf(reply, "%lf", &value) != 1) return false;
    mhz = value;
    return true;
}

std::uint8_t RpcChecksum(std::uint8_t sum) { return static_cast<std::uint8_t>(0xFF - sum); }

bool RpcReplyChecksumOk(const unsigned char* reply) {
    return RpcChecksum(static_cast<std::uint8_t>(reply[1] + reply[2])) == reply[3];
}

bool RpcReplyNotEmpty(const unsigned char* reply) {
    for (int i = 0; i < 5; ++i)
        if (reply[i] != 0) return true;
    return false;
}

int SpreadValue(const char* value) {
    if (!value) return -1;
    int index = IndexIn(value, kPowerValues);
    if (index < 0) index = IndexIn(value, kLinkRateValues);
    if (index < 0) index = IndexIn(value, kModeValues);
    if (index >= 0) return index;
    int number = -1;
    return ReadInt(value, number) ? number : -1;
}

const char* SpreadReplyValue(const char* reply) {
    if (!reply) return nullptr;
    const char* eq = std::strchr(reply, '=');
    return eq ? eq + 1 : nullptr;
}

bool TotalStationRegister(const char* reply, std::uint8_t& value) {
    if (!reply) return false;
    const char* p = reply;
    while (IsSpace(*p)) ++p;
    if (HexDigit(*p) < 0) return false;
    unsigned low = 0;
    for (; HexDigit(*p) >= 0; ++p) low = ((low << 4) | static_cast<unsigned>(HexDigit(*p))) & 0xFF;
    value = static_cast<std::uint8_t>(low);
    return true;
}

}  // namespace periphery::radio
