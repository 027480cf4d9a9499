// Plain data files of the controller's file system: read a file to send it, write a received one.
// A received file is written under a unique temporary name in its folder and put in place with
// ReplaceFile only once it is complete. Errors are platform error codes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Types.h"

namespace qiv_platform {

/// The platform's code for "the file exists" (a unique name could not be found).
inline constexpr DWORD ERROR_FILE_EXISTS = 80;

class DataFile {
public:
    DataFile() = default;
    /// Closes the file.
    ~DataFile();
    DataFile(const DataFile&) = delete;
    DataFile& operator=(const DataFile&) = delete;

    /// Opens an existing regular file for reading. False with error set (a folder is refused).
    bool OpenForRead(const std::string& path, DWORD& error);
    /// Creates a new file "<folder>/.<stem>.XXXXXX.part" with a name no other file has, for
    /// writing. path receives its full name. False with error set.
    bool CreateUniqueIn(const std::string& folder, const std::string& stem, std::string& path, DWORD& error);
    /// Size of the open file in bytes, or -1 with error set.
    long long Size(DWORD& error) const;
    /// Reads up to n bytes (fewer only at the end of the file). Returns the count, or -1.
    long Read(void* buffer, std::size_t n, DWORD& error);
    /// Writes all n bytes, or fails with error set.
    bool Write(const void* data, std::size_t n, DWORD& error);
    /// Flushes the file's data to the device.
    bool Flush(DWORD& error);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

/// Renames from over to (replacing an existing file to in one step). False with error set.
bool ReplaceFile(const std::string& from, const std::string& to, DWORD& error);
/// Removes a file; false when it could not be removed.
bool RemoveFile(const std::string& path);
/// True when path is an existing folder.
bool IsFolder(const std::string& path);

}  // namespace qiv_platform
