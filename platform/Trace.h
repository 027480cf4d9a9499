// Serial traffic tracing: when a sink is set, every chunk written to or read from a port is
// reported as one timestamped line with a hex and text dump. A filter set by a higher layer may
// rewrite the text part (the utility library masks secrets such as PINs with it); the bytes on the
// wire are never changed.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qiv_platform {

/// Receives each trace line.
using TraceSink = std::function<void(const std::string& line)>;
/// Rewrites the printable text of a trace line.
using TraceFilter = std::function<std::string(std::string_view printable)>;

/// Sets the process-wide serial trace sink; an empty function switches tracing off.
void SetSerialTraceSink(TraceSink sink);
/// True while a sink is set.
bool SerialTraceEnabled();
/// Sets the rewrite applied to the text part of each trace line.
void SetTraceFilter(TraceFilter filter);
/// Reports one chunk: direction '>' written to the port, '<' read from it.
void TraceSerial(const std::string& port, char direction, const std::uint8_t* data, std::size_t n);
/// Applies the trace filter (identity when none is set).
std::string FilterTraceText(std::string_view printable);

}  // namespace qiv_platform
