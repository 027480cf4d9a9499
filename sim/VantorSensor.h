// A simulated Vantor laser sensor for the bench, written from docs/VANTOR_FRAMING.md: it takes
// checked command lines and answers them, keeps a 4 x 4 calibration table, a gain and a channel,
// and after "B," streams 26-byte measurement frames from a scripted list, back to back or at a set
// rate, until "C,".
//
// Commands (bodies): "P," version; "C," stop the frames; "B," start them (answered first); "z,N,"
// gain 0-255; "a,N," channel 1-4 or "a,F,"; "Y,ROW,COLUMN,TEXT" one calibration entry (ROW and
// COLUMN 1-4; an empty TEXT empties the entry). Anything else, or an argument out of range, is
// answered with a command error.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/VantorLine.h"
#include "sim/VantorPeer.h"

namespace sim {

struct VantorSensorOptions {
    /// Device name (also the port's name in traces).
    std::string name = "vantor-sensor";
    /// The sensor port's line settings.
    qiv_platform::LineConfig config{};
    /// What "P," answers.
    std::string version = "VANTOR SENSOR 2.31";
};

class VantorSensor final : public VantorPeer {
public:
    using Options = VantorSensorOptions;
    using Frame = vantor::MeasurementFrame;

    /// A frame as it went out.
    struct SentFrame {
        std::string bytes;
        std::uint64_t startUs;  ///< clock time the first byte went out
        std::uint64_t endUs;    ///< arrival of its last byte
    };

    /// Most frames recorded; later ones are counted only.
    static constexpr std::size_t kMaxRecordedFrames = 1 << 18;

    explicit VantorSensor(BenchCore& core, const Options& options = {});

    /// The sensor's one serial port.
    PeerPort& Port() { return *this; }

    /// The frames "B," streams, in order; with repeat the list starts over when it ends, otherwise
    /// the sensor falls quiet after the last one (until the next "B,"). Three good frames at first.
    void SetFrames(std::vector<Frame> frames, bool repeat = false);
    /// Time from the start of one frame to the start of the next; 0 (at first) or anything shorter
    /// than a frame: back to back.
    void SetFramePeriodMs(std::uint32_t periodMs);
    /// When set, "C," is neither carried out nor answered: the frames go on.
    void SetIgnoreStop(bool ignore);

    /// True from "B," until "C,".
    bool Streaming() const;
    /// The frames sent so far (a silent sensor sends none), in order.
    std::vector<SentFrame> SentFrames() const;
    /// How many frames went out.
    std::size_t FramesSent() const;
    /// A calibration entry's text (ROW and COLUMN 1-4), or nothing when the entry is empty.
    std::optional<std::string> Entry(int row, int column) const;
    /// The gain and channel as last set ("" before).
    std::string Gain() const;
    std::string Channel() const;

protected:
    Answer Execute(const std::string& body, std::uint64_t atUs) override;
    void AfterReply(const std::string& body, std::uint64_t endUs) override;

private:
    void StartStream(std::uint64_t atUs);
    void SendFrame(std::uint64_t generation);

    Options m_options;
    std::vector<Frame> m_frames;
    bool m_repeat = false;
    std::uint32_t m_periodMs = 0;
    bool m_ignoreStop = false;
    bool m_streaming = false;
    std::uint64_t m_generation = 0;  // a scheduled frame belongs to one stream
    std::size_t m_next = 0;
    std::vector<SentFrame> m_sent;
    std::size_t m_sentCount = 0;
    std::optional<std::string> m_entries[4][4];
    std::string m_gain;
    std::string m_channel;
};

}  // namespace sim
