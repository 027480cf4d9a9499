#include "platform/DataFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <vector>

namespace qiv_platform {

DataFile::~DataFile() { Close(); }

bool DataFile::OpenForRead(const std::string& path, DWORD& error) {
    Close();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = ErrorFromErrno(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

bool DataFile::CreateUniqueIn(const std::string& folder, const std::string& stem, std::string& path, DWORD& error) {
    Close();
    if (!IsFolder(folder)) {
        error = ERROR_PATH_NOT_FOUND;
        return false;
    }
    std::random_device rd;
    std::mt19937_64 rng((static_cast<std::uint64_t>(rd()) << 32) ^ rd() ^ static_cast<std::uint64_t>(::getpid()));
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string base = folder;
    if (!base.empty() && base.back() != '/') base += '/';
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string tag;
        for (int i = 0; i < 8; ++i) tag += kChars[rng() % (sizeof kChars - 1)];
        std::string candidate = base + "." + stem + "." + tag + ".part";
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            m_fd = fd;
            path = candidate;
            return true;
        }
        if (errno != EEXIST) {
            error = ErrorFromErrno(errno);
            return false;
        }
    }
    error = ERROR_FILE_EXISTS;
    return false;
}

long long DataFile::Size(DWORD& error) const {
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) {
        error = m_fd < 0 ? ERROR_INVALID_HANDLE : ErrorFromErrno(errno);
        return -1;
    }
    return static_cast<long long>(st.st_size);
}

long DataFile::Read(void* buffer, std::size_t n, DWORD& error) {
    if (m_fd < 0) {
        error = ERROR_INVALID_HANDLE;
        return -1;
    }
    auto* out = static_cast<char*>(buffer);
    std::size_t have = 0;
    while (have < n) {
        ssize_t k = ::read(m_fd, out + have, n - have);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) {
            error = ErrorFromErrno(errno);
            return -1;
        }
        if (k == 0) break;
        have += static_cast<std::size_t>(k);
    }
    return static_cast<long>(have);
}

bool DataFile::Write(const void* data, std::size_t n, DWORD& error) {
    if (m_fd < 0) {
        error = ERROR_INVALID_HANDLE;
        return false;
    }
    const auto* in = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < n) {
        ssize_t k = ::write(m_fd, in + done, n - done);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) {
            error = k < 0 ? ErrorFromErrno(errno) : ERROR_GEN_FAILURE;
            return false;
        }
        done += static_cast<std::size_t>(k);
    }
    return true;
}

bool DataFile::Flush(DWORD& error) {
    if (m_fd < 0) {
        error = ERROR_INVALID_HANDLE;
        return false;
    }
    if (::fsync(m_fd) != 0 && errno != EINVAL && errno != EROFS) {
        error = ErrorFromErrno(errno);
        return false;
    }
    return true;
}

void DataFile::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

bool ReplaceFile(const std::string& from, const std::string& to, DWORD& error) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        error = ErrorFromErrno(errno);
        return false;
    }
    return true;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace qiv_platform
