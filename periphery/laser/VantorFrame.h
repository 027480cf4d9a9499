// The Vantor sensor's continuous measurement frame: 26 bytes, "NB", three length digits, mode 'R',
// a little-endian angle, the channel, eleven bytes of the sensor's own, a status byte, a check byte
// and CR LF. The continuous loop of CSetupVantorSensor reads the sensor in passes (FramePass), decodes
// the line a pass completes with DecodeFrame and posts the measurement it gives. Both are plain
// functions of the bytes read, so the fuzz target drives them without a port.
#pragma once
#include <cstdint>

namespace periphery_laser {

/// Bytes of a frame, CR LF included.
inline constexpr int kFrameBytes = 26;
/// The payload length the frame announces.
inline constexpr int kFramePayload = 19;
/// The largest angle a frame may carry, either way.
inline constexpr std::int32_t kMaxAngle = 3240000;

/// What a line read from the sensor is.
enum class FrameResult {
    Measurement,  ///< a good frame
    NotFrame,     ///< a line that does not start with "NB" (noise, a reply): skipped silently
    LengthError,  ///< a line starting with "NB" that is not 26 bytes ending in CR LF, or length digits other than 19
    ChecksumError,
    ModeError,
    AngleError,
};

/// One measurement.
struct Measurement {
    std::int32_t angle = 0;
    std::uint8_t channel = 0;  ///< counted from 1, as the sensor sends it
    std::uint8_t status = 0;
};

/// Judges one line (length bytes, ending with CR LF) and fills m for a good frame. The rejections
/// are tested in order: length, check, mode, angle.
FrameResult DecodeFrame(const std::uint8_t* line, int length, Measurement& m);
/// One pass of the continuous loop: up to kReads one-byte reads, ended early by the first CR LF.
/// A pass starts empty and only a line completed within it is decoded, so a sensor that falls
/// silent is never heard again through its last frame.
class FramePass {
public:
    /// Reads in a pass.
    static constexpr int kReads = 50;

    /// Starts the next pass: no bytes, no line end, no reads.
    void Reset() {
        m_length = 0;
        m_reads = 0;
        m_lineEnd = false;
    }
    /// A read that brought byte; true when the pass is over (its line end, or its last read).
    bool Take(std::uint8_t byte) {
        if (Over()) return true;
        ++m_reads;
        m_bytes[m_length++] = byte;
        if (byte == '\n' && m_length > 1 && m_bytes[m_length - 2] == '\r') m_lineEnd = true;
        return Over();
    }
    /// A read that brought nothing: it still uses up its place. True when the pass is over.
    bool Miss() {
        if (!Over()) ++m_reads;
        return Over();
    }
    bool Over() const { return m_lineEnd || m_reads >= kReads; }
    /// True once the pass's bytes end in CR LF.
    bool LineEnd() const { return m_lineEnd; }
    /// The pass's line: what it decodes to once it ended in CR LF, NotFrame otherwise.
    FrameResult Decode(Measurement& m) const;

private:
    std::uint8_t m_bytes[kReads] = {};
    int m_length = 0;
    int m_reads = 0;
    bool m_lineEnd = false;
};

/// The log text of a rejection ("***LENGTH ERROR***" ...); "" for the others.
const char* FrameErrorText(FrameResult result);
/// The measurement message's wParam: channel - 1 as an 8-bit value in the low word, the status
/// byte in the high word.
std::uintptr_t MeasurementWParam(const Measurement& m);
/// Its lParam: the angle.
std::intptr_t MeasurementLParam(const Measurement& m);

}  // namespace periphery_laser
