// Read-only mapping of a whole file (device scripts are read this way).
#pragma once
#include <cstddef>
#include <string>

#include "platform/Types.h"

namespace qiv_platform {

class ReadOnlyMapping {
public:
    ReadOnlyMapping() = default;
    ~ReadOnlyMapping();
    ReadOnlyMapping(const ReadOnlyMapping&) = delete;
    ReadOnlyMapping& operator=(const ReadOnlyMapping&) = delete;

    /// Maps the file, dropping an earlier mapping. False with error (and the thread's last error) set
    /// when the file is missing, unreadable, or no regular file; an empty file maps as zero bytes.
    bool Open(const std::string& path, DWORD& error);
    void Close();
    const char* Data() const { return m_data; }
    std::size_t Size() const { return m_size; }

private:
    const char* m_data = nullptr;
    std::size_t m_size = 0;
    bool m_mapped = false;
};

}  // namespace qiv_platform
