/*
 * Formats serial chunks into text lines and passes them to a replaceable callback. The sink and
 * filter are process-wide and share one mutex. Both are copied under that lock and called after
 * its release, so a callback may call these functions again without deadlocking.
 */
#include "platform/Trace.h"

#include <cstdio>
#include <mutex>

#include "platform/Clock.h"
#include "platform/Text.h"

namespace qiv_platform {

namespace {
std::mutex g_mutex;
TraceSink g_sink;
TraceFilter g_filter;
}  // namespace

void SetSerialTraceSink(TraceSink sink) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_sink = std::move(sink);
}

bool SerialTraceEnabled() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return static_cast<bool>(g_sink);
}

void SetTraceFilter(TraceFilter filter) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_filter = std::move(filter);
}

std::string FilterTraceText(std::string_view printable) {
    TraceFilter f;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        f = g_filter;
    }
    return f ? f(printable) : std::string(printable);
}

void TraceSerial(const std::string& port, char direction, const std::uint8_t* data, std::size_t n) {
    TraceSink sink;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_sink) return;
        // A sink replaced after this copy can still receive this one line.
        sink = g_sink;
    }
    std::string_view bytes(reinterpret_cast<const char*>(data), n);
    std::string printable = EscapeBytes(bytes);
    std::string text = FilterTraceText(printable);
    char head[96];
    std::uint64_t us = CurrentClock().NowUs();
    // The clock's microseconds print as milliseconds with three decimals: 1234567 becomes
    // 1234.567.
    std::snprintf(head, sizeof head, "%llu.%03llu %s %c %zu: ", static_cast<unsigned long long>(us / 1000),
                  static_cast<unsigned long long>(us % 1000), port.c_str(), direction, n);
    std::string line = head;
    // Hex appears only if the filter left the escaped text unchanged, as it does when none is set.
    // Byte 0x4F becomes "4F ".
    if (text == printable) {
        static const char hex[] = "0123456789ABCDEF";
        for (std::size_t i = 0; i < n; ++i) {
            line += hex[data[i] >> 4];
            line += hex[data[i] & 15];
            line += ' ';
        }
        line += "| ";
    } else {
        line += "(hex withheld) | ";  // the text held a secret; its bytes are not shown either
    }
    line += text;
    sink(line);
}

}  // namespace qiv_platform
