#include "platform/DataFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>

namespace qiv_platform {

namespace {

// A temporary is ".<stem>.<tag>.part", the tag kTagLength characters of kTagChars.
constexpr char kTagChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kTagLength = 8;
constexpr char kPartSuffix[] = ".part";
/// The dot before the stem, the one before the tag and the suffix.
constexpr std::size_t kTemporaryExtra = 1 + 1 + kTagLength + sizeof kPartSuffix - 1;

// A write past the process's file-size limit raises SIGXFSZ, whose default action ends the process
// (with a core) before the write can fail. Ignored, the write fails with EFBIG and the caller's
// failure path runs. A handler the host installed itself stays.
void IgnoreFileSizeSignal() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (::sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
            !(current.sa_flags & SA_SIGINFO)) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            ::sigaction(SIGXFSZ, &ignore, nullptr);
        }
    });
}

/// The longest name a file in folder may have.
std::size_t NameMax(const std::string& folder) {
    const long n = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return n > 0 ? static_cast<std::size_t>(n) : static_cast<std::size_t>(NAME_MAX);
}

/// text cut to at most n bytes, never inside a UTF-8 sequence.
std::string CutUtf8(const std::string& text, std::size_t n) {
    if (text.size() <= n) return text;
    std::size_t cut = n;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

/// True when name has the shape of a temporary of CreateUniqueIn.
bool IsTemporaryName(const std::string& name) {
    const std::size_t suffix = sizeof kPartSuffix - 1;
    if (name.size() < kTemporaryExtra + 1 || name[0] != '.') return false;
    if (name.compare(name.size() - suffix, suffix, kPartSuffix) != 0) return false;
    const std::size_t tag = name.size() - suffix - kTagLength;
    if (name[tag - 1] != '.') return false;
    for (std::size_t i = tag; i < tag + kTagLength; ++i)
        if (!std::strchr(kTagChars, name[i]) || name[i] == 0) return false;
    return true;
}

std::string Join(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

DWORD FileErrorFromErrno(int err) {
    switch (err) {
        case ENOSPC: return ERROR_DISK_FULL;
        case EDQUOT: return ERROR_DISK_QUOTA_EXCEEDED;
        case EFBIG: return ERROR_FILE_TOO_LARGE;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        default: return ErrorFromErrno(err);
    }
}

DataFile::~DataFile() { Close(); }

bool DataFile::OpenForRead(const std::string& path, DWORD& error) {
    Close();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = FileErrorFromErrno(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_writing = false;
    m_begin = m_end = 0;
    return true;
}

bool DataFile::CreateUniqueIn(const std::string& folder, const std::string& name, std::string& path, DWORD& error) {
    Close();
    IgnoreFileSizeSignal();
    if (!IsFolder(folder)) {
        error = ERROR_PATH_NOT_FOUND;
        return false;
    }
    const std::size_t nameMax = NameMax(folder);
    if (name.size() > nameMax) {
        // The file could be written, but never put in place under its name.
        error = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    const std::string stem = CutUtf8(name, nameMax > kTemporaryExtra ? nameMax - kTemporaryExtra : 1);
    // One engine per thread, seeded once per process: a fresh random device for every file costs
    // more than making the file.
    thread_local pid_t seededIn = 0;
    thread_local std::mt19937_64 rng;
    if (seededIn != ::getpid()) {
        seededIn = ::getpid();
        std::random_device rd;
        rng.seed((static_cast<std::uint64_t>(rd()) << 32) ^ rd() ^ static_cast<std::uint64_t>(seededIn));
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string tag;
        for (std::size_t i = 0; i < kTagLength; ++i) tag += kTagChars[rng() % (sizeof kTagChars - 1)];
        const std::string candidate = Join(folder, "." + stem + "." + tag + kPartSuffix);
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            error = FileErrorFromErrno(errno);
            return false;
        }
        // The lock says "a writer holds this". A receive that cleaned the folder between the
        // create and the lock may have taken the file away: then the name is not ours any more.
        // (A file system without locks gets the file written without one.)
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            ::close(fd);  // a cleaning receive holds it and removes it
            continue;
        }
        struct stat mine {}, there {};
        if (::fstat(fd, &mine) != 0 || ::lstat(candidate.c_str(), &there) != 0 || mine.st_ino != there.st_ino ||
            mine.st_dev != there.st_dev) {
            ::close(fd);
            continue;
        }
        m_fd = fd;
        m_writing = true;
        m_begin = m_end = 0;
        path = candidate;
        return true;
    }
    error = ERROR_FILE_EXISTS;
    return false;
}

long long DataFile::Size(DWORD& error) const {
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) {
        error = m_fd < 0 ? ERROR_INVALID_HANDLE : FileErrorFromErrno(errno);
        return -1;
    }
    return static_cast<long long>(st.st_size) + (m_writing ? static_cast<long long>(m_end - m_begin) : 0);
}

long DataFile::Read(void* buffer, std::size_t n, DWORD& error) {
    if (m_fd < 0 || m_writing) {
        error = ERROR_INVALID_HANDLE;
        return -1;
    }
    auto* out = static_cast<char*>(buffer);
    std::size_t have = 0;
    while (have < n) {
        if (m_begin == m_end) {
            if (m_buffer.size() < kBlock) m_buffer.resize(kBlock);
            ssize_t k = ::read(m_fd, m_buffer.data(), m_buffer.size());
            if (k < 0 && errno == EINTR) continue;
            if (k < 0) {
                error = FileErrorFromErrno(errno);
                return -1;
            }
            if (k == 0) break;
            m_begin = 0;
            m_end = static_cast<std::size_t>(k);
        }
        const std::size_t take = std::min(n - have, m_end - m_begin);
        std::memcpy(out + have, m_buffer.data() + m_begin, take);
        m_begin += take;
        have += take;
    }
    return static_cast<long>(have);
}

bool DataFile::WriteOut(DWORD& error) {
    while (m_begin < m_end) {
        ssize_t k = ::write(m_fd, m_buffer.data() + m_begin, m_end - m_begin);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) {
            error = k < 0 ? FileErrorFromErrno(errno) : ERROR_GEN_FAILURE;
            return false;
        }
        m_begin += static_cast<std::size_t>(k);
    }
    m_begin = m_end = 0;
    return true;
}

bool DataFile::Write(const void* data, std::size_t n, DWORD& error) {
    if (m_fd < 0 || !m_writing) {
        error = ERROR_INVALID_HANDLE;
        return false;
    }
    if (m_buffer.size() < kBlock) m_buffer.resize(kBlock);
    const auto* in = static_cast<const char*>(data);
    while (n > 0) {
        if (m_end == m_buffer.size() && !WriteOut(error)) return false;
        const std::size_t take = std::min(n, m_buffer.size() - m_end);
        std::memcpy(m_buffer.data() + m_end, in, take);
        m_end += take;
        in += take;
        n -= take;
    }
    return true;
}

bool DataFile::Flush(DWORD& error) {
    if (m_fd < 0) {
        error = ERROR_INVALID_HANDLE;
        return false;
    }
    if (m_writing && !WriteOut(error)) return false;
    if (::fsync(m_fd) != 0 && errno != EINVAL && errno != EROFS) {
        error = FileErrorFromErrno(errno);
        return false;
    }
    return true;
}

void DataFile::Close() {
    if (m_fd >= 0 && m_writing) {
        DWORD ignored = 0;
        WriteOut(ignored);
    }
    Abandon();
}

void DataFile::Abandon() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_begin = m_end = 0;
    m_writing = false;
    m_buffer.clear();
    m_buffer.shrink_to_fit();
}

bool ReplaceFile(const std::string& from, const std::string& to, DWORD& error) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        error = FileErrorFromErrno(errno);
        return false;
    }
    return true;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> RemoveStaleTemporaries(const std::string& folder) {
    std::vector<std::string> removed;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return removed;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (!IsTemporaryName(name)) continue;
        const std::string path = Join(folder, name);
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat mine {}, there {};
        // A free lock: nobody writes it. The same file still under the name: it is the one locked.
        if (::fstat(fd, &mine) == 0 && S_ISREG(mine.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::lstat(path.c_str(), &there) == 0 && mine.st_ino == there.st_ino && mine.st_dev == there.st_dev &&
            ::unlink(path.c_str()) == 0)
            removed.push_back(name);
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

}  // namespace qiv_platform
