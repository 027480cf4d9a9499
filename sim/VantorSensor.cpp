/*
 * Carries out the sensor's commands and plays a scripted list of frames. Execute only answers
 * "B,"; AfterReply then starts the stream at the time that answer ends, and from there SendFrame
 * sends one frame and schedules its own next call. Each stream has a generation number, raised by
 * every start and by every "C," that is carried out, so a call left over from an earlier stream
 * returns without sending. The public methods take the bench lock, the others expect it to be
 * held.
 */
#include "sim/VantorSensor.h"

#include <algorithm>

namespace sim {

namespace {

// Reasons the sensor gives with a command error.
constexpr char kUnknown[] = "UNKNOWN COMMAND";
constexpr char kGainRange[] = "GAIN RANGE";
constexpr char kChannelRange[] = "CHANNEL RANGE";
constexpr char kEntryRange[] = "ENTRY RANGE";

constexpr int kMaxGain = 255;

/// The fields of a body split at commas ("z,5," -> "z", "5", "").
std::vector<std::string> Fields(const std::string& body, std::size_t most) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    // Stops one short of most, so the last field keeps the rest with its commas: "Y,1,2,a,b" with
    // most 4 gives "Y", "1", "2" and "a,b".
    while (fields.size() + 1 < most) {
        const std::size_t comma = body.find(',', start);
        if (comma == std::string::npos) break;
        fields.push_back(body.substr(start, comma - start));
        start = comma + 1;
    }
    fields.push_back(body.substr(start));
    return fields;
}

/// A decimal number of 1 to 3 digits within lo..hi, or -1.
int Small(const std::string& text, int lo, int hi) {
    // Checking length and digits first keeps std::stoi from throwing. Signs are refused, leading
    // zeros pass ("007" is 7), and -1 stays unambiguous because no caller here has a negative lo.
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
    const int v = std::stoi(text);
    return v >= lo && v <= hi ? v : -1;
}


std::vector<vantor::MeasurementFrame> DefaultFrames() {
    std::vector<vantor::MeasurementFrame> frames(3);
    frames[0].angle = 123456;
    frames[1].angle = -3240000;
    frames[1].channel = 2;
    frames[1].status = 0x41;
    frames[2].angle = 3240000;
    return frames;
}

}  // namespace

VantorSensor::VantorSensor(BenchCore& core, const Options& options)
    : VantorPeer(core, options.name, vantor::kSensor, options.config), m_options(options), m_frames(DefaultFrames()) {}

void VantorSensor::SetFrames(std::vector<Frame> frames, bool repeat) {
    BenchLock lock(Core().mutex);
    m_frames = std::move(frames);
    m_repeat = repeat;
    // A running stream goes on with the first frame of the new list. One whose list has already
    // ended stays quiet, since nothing is scheduled any more.
    m_next = 0;
}

void VantorSensor::SetFramePeriodMs(std::uint32_t periodMs) {
    BenchLock lock(Core().mutex);
    m_periodMs = periodMs;
}

void VantorSensor::SetIgnoreStop(bool ignore) {
    BenchLock lock(Core().mutex);
    m_ignoreStop = ignore;
}

bool VantorSensor::Streaming() const {
    BenchLock lock(Core().mutex);
    return m_streaming;
}

std::vector<VantorSensor::SentFrame> VantorSensor::SentFrames() const {
    BenchLock lock(Core().mutex);
    return m_sent;
}

std::size_t VantorSensor::FramesSent() const {
    BenchLock lock(Core().mutex);
    return m_sentCount;
}

std::optional<std::string> VantorSensor::Entry(int row, int column) const {
    BenchLock lock(Core().mutex);
    // Out-of-range positions look the same to the caller as an empty entry.
    if (row < 1 || row > 4 || column < 1 || column > 4) return std::nullopt;
    return m_entries[row - 1][column - 1];
}

std::string VantorSensor::Gain() const {
    BenchLock lock(Core().mutex);
    return m_gain;
}

std::string VantorSensor::Channel() const {
    BenchLock lock(Core().mutex);
    return m_channel;
}

VantorSensor::Answer VantorSensor::Execute(const std::string& body, std::uint64_t) {
    Answer answer;
    const char verb = body.empty() ? 0 : body[0];
    // Only the entry text may hold commas. For the other verbs the higher limit lets surplus
    // arguments show up as extra fields, which the size checks refuse.
    const std::vector<std::string> f = Fields(body, verb == 'Y' ? 4 : 8);
    switch (verb) {
        case 'P':
            if (body != "P,") return Refusal(kUnknown);
            answer.data = m_options.version;
            answer.hasData = true;
            return answer;
        case 'C':
            if (body != "C,") return Refusal(kUnknown);
            if (m_ignoreStop) {
                answer.reply = false;
                return answer;
            }
            // The frame already scheduled still fires, but finds the flag down or, after a quick
            // restart, a newer generation.
            m_streaming = false;
            ++m_generation;
            return answer;
        case 'B':
            if (body != "B,") return Refusal(kUnknown);
            return answer;  // the stream starts once the answer is out
        case 'z': {
            const int gain = f.size() == 3 && f[2].empty() ? Small(f[1], 0, kMaxGain) : -1;
            if (gain < 0) return Refusal(kGainRange);
            // Kept as typed: "z,005," makes Gain() return "005".
            m_gain = f[1];
            return answer;
        }
        case 'a': {
            const bool ok = f.size() == 3 && f[2].empty() && (f[1] == "F" || Small(f[1], 1, 4) > 0);
            if (!ok) return Refusal(kChannelRange);
            m_channel = f[1];
            return answer;
        }
        case 'Y': {
            // "Y,1,2," has a fourth, empty field and clears the entry; "Y,1,2" has only three and
            // is refused.
            if (f.size() != 4) return Refusal(kEntryRange);
            const int row = Small(f[1], 1, 4), column = Small(f[2], 1, 4);
            if (row < 0 || column < 0) return Refusal(kEntryRange);
            if (f[3].empty())
                m_entries[row - 1][column - 1].reset();
            else
                m_entries[row - 1][column - 1] = f[3];
            return answer;
        }
        default: return Refusal(kUnknown);
    }
}

void VantorSensor::AfterReply(const std::string& body, std::uint64_t endUs) {
    if (body == "B,") StartStream(endUs);
}

void VantorSensor::StartStream(std::uint64_t atUs) {
    m_streaming = true;
    // A second "B," during a stream thereby ends the first chain, so frames are not sent twice
    // over, and the list starts again.
    const std::uint64_t generation = ++m_generation;
    m_next = 0;
    Schedule(Core(), atUs, m_token, [this, generation] { SendFrame(generation); });
}

void VantorSensor::SendFrame(std::uint64_t generation) {
    // Returning without scheduling ends the chain, here as well as at the end of the list;
    // m_streaming is left as it is.
    if (!m_streaming || generation != m_generation || m_frames.empty()) return;
    if (m_next >= m_frames.size()) {
        if (!m_repeat) return;  // the list has ended: quiet until the next "B,"
        m_next = 0;
    }
    const std::string bytes = vantor::FrameBytes(m_frames[m_next++]);
    const std::uint64_t start = NowUs();
    std::uint64_t end = start;
    if (!CurrentKnobs().silent) {
        end = SendRaw(bytes, 0);
        if (m_sent.size() < kMaxRecordedFrames) m_sent.push_back({bytes, start, end});
        ++m_sentCount;
    } else {
        // A silent sensor keeps its pace; nothing reaches the line.
        end = start + BurstTimeUs(Config(), bytes.size());
    }
    const std::uint64_t period = std::uint64_t(m_periodMs) * 1000;
    // With a 20 ms period a frame begun at 1000000 us is followed at 1020000 us, or at its own end
    // if that is later. Period 0 always gives the end, so frames run back to back.
    const std::uint64_t next = std::max(end, start + period);
    Schedule(Core(), next, m_token, [this, generation] { SendFrame(generation); });
}

}  // namespace sim
