// Feeds arbitrary device answers to the readers of the script-driven setups: the channel list of a
// radio's answer (the two texts a channel query leaves), the QD4 status texts (frequency, firmware,
// signal) and the modem-information numbers (registration, signal quality). The first byte picks
// the reader; the rest is the answer. Checks what every answer must give: channels 1 to 9601 with
// a running index and a frequency in range, at most one per line; a signal text that is empty or a
// whole number of decibels (never "inf" or "nan"); numbers that are -1 unless their marker and comma
// are there.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "periphery/radio/SetupModemInfo.h"
#include "periphery/radio/SetupQD4.h"
#include "periphery/script/SetupAttachedDevice.h"
#include "qivutils/Logging.h"

namespace {

using CStringA = qiv_text::CQivStringT<char>;
using CStringW = qiv_text::CQivStringT<unsigned short>;

void CheckChannels(const std::string& text) {
    CSetupAttachedDevice::CStringList list;
    const int n = ParseChannelList(CStringA(text.data(), static_cast<int>(text.size())), list);
    if (n != list.GetSize()) std::abort();
    int lines = 0;
    for (char c : text) lines += c == '\n';
    if (n > lines) std::abort();
    for (int i = 0; i < n; ++i) {
        int channel = 0, index = -1;
        double mhz = 0;
        if (std::sscanf(list[i].ToUtf8().c_str(), "%d=%d - %lf", &channel, &index, &mhz) != 3) std::abort();
        if (channel < 1 || channel > 9601 || index != i || mhz < 409.99 || mhz > 470.01) std::abort();
    }
}

void CheckQd4(const std::string& text) {
    const CStringW answer = CStringW::FromUtf8(text);
    const std::string signal = QD4SignalText(answer).ToUtf8();
    if (!signal.empty()) {
        if (signal.size() < 4 || signal.compare(signal.size() - 3, 3, " dB") != 0) std::abort();
        for (char c : signal.substr(0, signal.size() - 3))
            if (!(c == '-' || (c >= '0' && c <= '9'))) std::abort();
    }
    const std::string frequency = QD4FrequencyText(answer).ToUtf8();
    if (frequency.size() < 3 || frequency.compare(frequency.size() - 3, 3, " Hz") != 0) std::abort();
    if (QD4FirmwareText(answer).ToUtf8().find('\n') != std::string::npos) std::abort();
}

void CheckModemNumbers(const std::string& text) {
    const CStringW answer = CStringW::FromUtf8(text);
    const int creg = answer.Find(CStringW("CREG:"));
    if (ParseRegStatus(answer) != -1 && (creg < 0 || answer.Find(static_cast<unsigned short>(','), creg) < 0))
        std::abort();
    const int csq = answer.Find(CStringW("CSQ:"));
    if (ParseSigQuality(answer) != -1 && (csq < 0 || answer.Find(static_cast<unsigned short>(','), csq) < 0))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        qiv_logging::SetLogToStderr(false);
        return true;
    }();
    (void)quiet;
    if (size < 1 || size > 8192) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0: CheckChannels(text); break;
        case 1: CheckQd4(text); break;
        default: CheckModemNumbers(text); break;
    }
    return 0;
}
