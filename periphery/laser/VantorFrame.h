// The Vantor sensor's continuous measurement frame: 26 bytes, "NB", three length digits, mode 'R',
// a little-endian angle, the channel, eleven bytes of the sensor's own, a status byte, a check byte
// and CR LF. The continuous loop of CSetupVantorSensor decodes each line it reads with DecodeFrame
// and posts the measurement it gives.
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
    LengthError,  ///< a line starting with "NB" that is not 26 bytes, or length digits other than 19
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
/// The log text of a rejection ("***LENGTH ERROR***" ...); "" for the others.
const char* FrameErrorText(FrameResult result);
/// The measurement message's wParam: channel - 1 as an 8-bit value in the low word, the status
/// byte in the high word.
std::uintptr_t MeasurementWParam(const Measurement& m);
/// Its lParam: the angle.
std::intptr_t MeasurementLParam(const Measurement& m);

}  // namespace periphery_laser
