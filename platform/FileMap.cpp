#include "platform/FileMap.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

namespace qiv_platform {

namespace {

// The paths served from memory: per path the contents of the MemoryFile objects serving it, the
// latest one in force.
struct MemoryFiles {
    std::mutex mutex;
    std::map<std::string, std::vector<std::pair<const MemoryFile*, std::shared_ptr<const std::vector<char>>>>> served;
};

MemoryFiles& Memory() {
    static MemoryFiles* files = new MemoryFiles;  // never destroyed: a static mapping may outlive it
    return *files;
}

// Exactly the bytes, with nothing after them: a reader that runs past the end of a file is caught
// under the address sanitizer instead of finding a terminating zero.
std::shared_ptr<const std::vector<char>> Bytes(const std::string& contents) {
    return std::make_shared<const std::vector<char>>(contents.begin(), contents.end());
}

std::shared_ptr<const std::vector<char>> ServedContents(const std::string& path) {
    MemoryFiles& m = Memory();
    std::lock_guard<std::mutex> lock(m.mutex);
    auto it = m.served.find(path);
    if (it == m.served.end() || it->second.empty()) return nullptr;
    return it->second.back().second;
}

}  // namespace

MemoryFile::MemoryFile(std::string path, const std::string& contents) : m_path(std::move(path)) {
    MemoryFiles& m = Memory();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.served[m_path].emplace_back(this, Bytes(contents));
}

MemoryFile::~MemoryFile() {
    MemoryFiles& m = Memory();
    std::lock_guard<std::mutex> lock(m.mutex);
    auto it = m.served.find(m_path);
    if (it == m.served.end()) return;
    auto& list = it->second;
    for (auto e = list.begin(); e != list.end(); ++e) {
        if (e->first == this) {
            list.erase(e);
            break;
        }
    }
    if (list.empty()) m.served.erase(it);
}

void MemoryFile::SetContents(const std::string& contents) {
    auto fresh = Bytes(contents);
    MemoryFiles& m = Memory();
    std::lock_guard<std::mutex> lock(m.mutex);
    for (auto& entry : m.served[m_path]) {
        if (entry.first == this) entry.second = std::move(fresh);
    }
}

ReadOnlyMapping::~ReadOnlyMapping() { Close(); }

bool ReadOnlyMapping::Open(const std::string& path, DWORD& error) {
    Close();
    if (auto contents = ServedContents(path)) {
        m_memory = std::move(contents);
        static const char empty = 0;
        m_data = m_memory->empty() ? &empty : m_memory->data();
        m_size = m_memory->size();
        return true;
    }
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
    m_memory.reset();
}

}  // namespace qiv_platform
