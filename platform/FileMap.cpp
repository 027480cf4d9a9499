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
    auto fail = [&](DWORD code) {
        error = code;
        SetLastError(code);
        return false;
    };
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(ErrorFromErrno(errno));
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return fail(ErrorFromErrno(err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(ERROR_ACCESS_DENIED);  // a folder or a device: nothing to map
    }
    if (st.st_size == 0) {
        ::close(fd);
        static const char empty = 0;
        m_data = &empty;
        m_size = 0;
        return true;
    }
    void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    int err = errno;
    ::close(fd);
    if (p == MAP_FAILED) return fail(ErrorFromErrno(err));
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
