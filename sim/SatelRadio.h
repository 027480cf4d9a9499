// A simulated Satel UHF radio modem for the bench. It takes text commands beginning with "SL",
// some ended by a carriage return and some by their own length, and single menu keys in menu mode:
//
//   SLC0<c>        select preset channel c ('0'-'9', 'A'-'F'): "OK", or "ERROR" for another code
//   SLS0S          store the channel: "OK"
//   SL&F=<MHz>\r   set the frequency: "OK", or "ERROR" outside the band or for no number
//   SL**>\r        take the frequency into use: "OK"
//   SL&F?\r        the frequency in MHz, six decimals (read back off by a settable amount)
//   SL%V?\r        the firmware version ("V3.22", settable)
//   SL%P=1\r       menu mode: the menu listing (with "error correction on|off" and
//                  "error check on|off" under item 7), or a settable refusal ("ERROR")
//   SL+++          wake-up before the channel list: "OK"
//   SL!C?\r        the number of entries in the radio's own channel list
//   SL!F?<n>\r     the frequency of entry n of that list, or "ERROR"
//   anything else  "ERROR"
//
// In menu mode each key is a line ended by CR: "7" opens the FCS item, whose keys "1" and "2"
// toggle error correction and error check (the item is listed again); ESC goes back one level, out
// of the menu at the top. Replies end with CR LF. A partial command followed by 100 ms of silence is
// forgotten. Knobs, canned replies and the record are those of
// every bench radio (RadioPeer).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sim/RadioPeer.h"

namespace sim {

/// Power-up state of a SatelRadio.
struct SatelRadioOptions {
    std::string name = "satel";
    /// The radio's port; its rate is the rate the library must use.
    qiv_platform::LineConfig config{};
    /// What "SL%V?" answers.
    std::string version = "V3.22";
    /// The FCS switches.
    bool errorCorrection = false;
    bool errorCheck = false;
    /// The band "SL&F=" accepts, MHz.
    double bandLowMHz = 403.0;
    double bandHighMHz = 473.0;
    /// The radio's own channel list ("SL!C?", "SL!F?n"); empty: the sixteen presets.
    std::vector<double> channelList;
    /// Added to the frequency in the "SL&F?" reply.
    double readBackOffsetMHz = 0.0;
    /// When not empty, "SL%P=1" is answered with this text (CR LF added) and no menu opens.
    std::string menuRefusal;
};

class SatelRadio final : public RadioPeer {
public:
    using Options = SatelRadioOptions;

    /// The frequency of preset channel code ('0'-'9', 'A'-'F'), 0 for any other code.
    static double PresetFrequency(char code);

    explicit SatelRadio(BenchCore& core, const Options& options = {});

    /// The frequency in use, MHz.
    double Frequency() const;
    /// The preset channel last selected ('\0' after a frequency was set).
    char Channel() const;
    /// True once a channel has been stored with "SLS0S".
    bool ChannelStored() const;
    bool ErrorCorrection() const;
    bool ErrorCheck() const;
    /// 0 in standard mode, 1 in the menu, 2 inside the FCS item.
    int MenuLevel() const;
    void SetVersion(const std::string& version);
    void SetReadBackOffset(double mhz);
    void SetMenuRefusal(const std::string& text);
    void SetFcs(bool correction, bool check);
    void SetChannelList(const std::vector<double>& list);

protected:
    void OnReceive(const Arrival& arrival) override;

private:
    void OnStandardByte(char c, std::uint64_t atUs);
    void OnMenuLine(const std::string& line, std::uint64_t atUs);
    std::string Execute(const std::string& command);
    std::string MenuListing() const;
    std::string FcsListing() const;

    Options m_options;
    double m_frequency;
    char m_channel = '0';
    bool m_stored = false;
    bool m_correction;
    bool m_check;
    int m_menu = 0;
    std::string m_buffer;
    std::uint64_t m_lastByteUs = 0;
};

}  // namespace sim
