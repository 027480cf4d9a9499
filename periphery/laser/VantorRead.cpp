#include "periphery/laser/VantorRead.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Clock.h"

namespace periphery_laser {

namespace {

namespace plat = qiv_platform;

/// A quiet read waits 200 ms for its first byte; one that comes back with nothing well before that
/// found the port failed.
constexpr std::uint32_t kShortestQuietReadMs = 100;
/// "*" and four hexadecimal digits end every reply.
constexpr std::size_t kCheckLength = 5;

bool EndsInCheck(const std::string& text) {
    if (text.size() < kCheckLength || text[text.size() - kCheckLength] != '*') return false;
    for (std::size_t i = text.size() - kCheckLength + 1; i < text.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

bool Give(const std::string& line, char* reply, int size) {
    const bool fits = line.size() <= static_cast<std::size_t>(size - 1);
    const std::size_t n = fits ? line.size() : static_cast<std::size_t>(size - 1);
    std::memcpy(reply, line.data(), n);
    reply[n] = 0;
    return fits;
}

}  // namespace

bool ReadReplyLine(CCommonFunc& link, HANDLE port, char* reply, int size, int windowMs) {
    if (!reply || size < 2) return false;
    std::memset(reply, 0, static_cast<std::size_t>(size));
    std::string pending;
    std::vector<char> buffer(static_cast<std::size_t>(size));
    CTickTimer window;
    window.Start(windowMs);
    do {
        int count = 0;
        const std::uint32_t start = plat::GetTickCount();
        const bool line = link.ReceiveCmdTimed(port, buffer.data(), size, count);
        const std::size_t got = count > 0 ? static_cast<std::size_t>(count) : 0;
        pending.append(buffer.data(), got);
        if (line || (!pending.empty() && EndsInCheck(pending))) return Give(pending, reply, size);
        if (pending.size() >= static_cast<std::size_t>(size - 1)) {
            Give(pending, reply, size);
            return false;  // no line end within the buffer: longer than a reply may be
        }
        if (got == 0 && plat::GetTickCount() - start < kShortestQuietReadMs) break;
    } while (!window.Expired());
    Give(pending, reply, size);
    return false;
}

}  // namespace periphery_laser
