// Read-only mapping of a whole file (device scripts are read this way), and in-memory files: a path
// served from a buffer, so that tests and fuzz targets feed the readers of files without the disk.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/Types.h"

namespace qiv_platform {

class ReadOnlyMapping {
public:
    ReadOnlyMapping() = default;
    ~ReadOnlyMapping();
    ReadOnlyMapping(const ReadOnlyMapping&) = delete;
    ReadOnlyMapping& operator=(const ReadOnlyMapping&) = delete;

    /// Maps the file, dropping an earlier mapping. False with error (and the thread's last error) set
    /// when the file is missing, unreadable, or no regular file; an empty file maps as zero bytes. A
    /// path a live MemoryFile serves maps that file's contents instead, whatever is on the disk.
    bool Open(const std::string& path, DWORD& error);
    void Close();
    const char* Data() const { return m_data; }
    std::size_t Size() const { return m_size; }

private:
    const char* m_data = nullptr;
    std::size_t m_size = 0;
    bool m_mapped = false;
    std::shared_ptr<const std::vector<char>> m_memory;  // the contents of a memory file, kept while mapped
};

/// A file that lives in memory: while the object lives, every ReadOnlyMapping::Open of exactly its
/// path maps its contents. A mapping keeps the contents it was opened with, even when they are
/// replaced or the file goes away meanwhile. Serving a path that another live MemoryFile serves
/// replaces that one until this one goes. Thread-safe.
class MemoryFile {
public:
    MemoryFile(std::string path, const std::string& contents);
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    /// The path it serves.
    const std::string& Path() const { return m_path; }
    /// New contents for the opens from now on.
    void SetContents(const std::string& contents);

private:
    std::string m_path;
};

}  // namespace qiv_platform
