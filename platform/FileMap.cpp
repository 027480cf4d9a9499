#include "platform/FileMap.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qiv_platform {

ReadOnlyMapping::~ReadOnlyMapping() { Close(); }

bool ReadOnlyMapping::Open(const std::string& path, DWORD& error) {
    Close();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = ErrorFromErrno(errno);
        return false;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno ? errno : EINVAL);
        ::close(fd);
        return false;
    }
    if (st.st_size == 0) {
        ::close(fd);
        static const char empty = 0;
        m_data = &empty;
        m_size = 0;
        return true;
    }
    void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) {
        error = ErrorFromErrno(errno);
        return false;
    }
    m_data = static_cast<const char*>(p);
    m_size = static_cast<std::size_t>(st.st_size);
    m_mapped = true;
    return true;
}

void ReadOnlyMapping::Close() {
    if (m_mapped) ::munmap(const_cast<char*>(m_data), m_size);
    m_data = nullptr;
    m_size = 0;
    m_mapped = false;
}

}  // namespace qiv_platform
