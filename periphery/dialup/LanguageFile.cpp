// CLanguageFile: the ".lng" file beside the program.
#include "periphery/dialup/LanguageFile.h"

#include <unistd.h>

#include <climits>
#include <fstream>
#include <mutex>
#include <optional>

namespace {

constexpr char kExtension[] = ".lng";
constexpr std::size_t kMaxFileBytes = 1 << 20;  // a language file is small; more is not read

std::mutex g_mutex;
// An empty optional means nothing was read yet, so an untranslated English name is cached just
// like a translated one.
std::optional<CLanguageFile::CStringW> g_name;  // read once per process
std::string g_pathOverride;

std::string ProgramPath() {
    char buffer[PATH_MAX];
    // readlink does not end the text with a NUL, so the length it returns decides where the path
    // stops. On failure the path is empty, and PathFor then yields plain ".lng" in the working
    // directory.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

CLanguageFile::CStringW CLanguageFile::Translate(const CStringW& english, std::u16string_view text) {
    const std::u16string wanted = english.ToUtf16();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of(u"\r\n", start);
        if (end == std::u16string_view::npos) end = text.size();
        const std::u16string_view line = text.substr(start, end - start);
        // Only one line-end character is skipped. A carriage return and line feed pair therefore
        // gives an empty line in between, which has no "[" and is passed over.
        start = end + 1;
        const std::size_t o1 = line.find(u'[');
        if (o1 == std::u16string_view::npos) continue;
        const std::size_t c1 = line.find(u']', o1 + 1);
        if (c1 == std::u16string_view::npos || line.substr(o1 + 1, c1 - o1 - 1) != wanted) continue;
        const std::size_t o2 = line.find(u'[', c1 + 1);
        const std::size_t c2 = o2 == std::u16string_view::npos ? o2 : line.find(u']', o2 + 1);
        // A missing second pair leaves c2 at npos, and "[Yes][]" gives c2 == o2 + 1. Either way
        // the search ends here, so a later line with the same English text is not tried.
        if (c2 == std::u16string_view::npos || c2 == o2 + 1) return english;
        return CStringW::FromUtf16(line.substr(o2 + 1, c2 - o2 - 1));
    }
    return english;
}

std::u16string CLanguageFile::DecodeFile(std::string_view bytes) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF)
        return CStringW::FromUtf8(bytes.substr(3)).ToUtf16();
    bool bigEndian = false;
    std::size_t at = 0;
    if (bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) at = 2;
    if (bytes.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF) {
        at = 2;
        bigEndian = true;
    }
    std::u16string out;
    // Bytes are taken in pairs: FF FE 41 00 42 starts at 2, yields "A" from 41 00, and drops the
    // lone 42.
    for (; at + 1 < bytes.size(); at += 2) {
        const unsigned lo = bigEndian ? byte(at + 1) : byte(at), hi = bigEndian ? byte(at) : byte(at + 1);
        out += static_cast<char16_t>(lo | (hi << 8));
    }
    return out;
}

std::string CLanguageFile::PathFor(const std::string& programPath) {
    const std::size_t slash = programPath.find_last_of('/');
    const std::size_t dot = programPath.find_last_of('.');
    // The dot must belong to the file name and not be its first character. "/opt/v1.2/app" has its
    // dot at 7, before the slash at 9, and "/opt/.app" has it right after the slash, so both get
    // ".lng" appended.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) return programPath.substr(0, dot) + kExtension;
    return programPath + kExtension;
}

CLanguageFile::CStringW CLanguageFile::ApplicationName() {
    // Held during the file read too, so threads that ask at the same time cause one read and get
    // the same name.
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_name) return *g_name;
    const CStringW english(kApplicationName);
    const std::string path = g_pathOverride.empty() ? PathFor(ProgramPath()) : g_pathOverride;
    std::ifstream in(path, std::ios::binary);
    std::string bytes;
    if (in) {
        bytes.resize(kMaxFileBytes);
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        bytes.resize(static_cast<std::size_t>(in.gcount()));
    }
    // Reading a file shorter than the limit puts the stream in a failed state, so the bytes
    // received are what tell a usable file from a missing or empty one.
    g_name = in || !bytes.empty() ? Translate(english, DecodeFile(bytes)) : english;
    return *g_name;
}

void CLanguageFile::Reset(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_name.reset();
    g_pathOverride = path;
}
