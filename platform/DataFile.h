// Plain data files of the controller's file system: read a file to send it, write a received one.
// A received file is written under a unique temporary name in its folder, locked for as long as it
// is written, and put in place with ReplaceFile only once it is complete; a temporary whose writer
// has gone (a process killed in mid-transfer) is found by its name and its free lock and removed by
// the next receive into that folder. Reads and writes go through a buffer of 64 KiB, so a file
// moved in packets of 512 bytes costs one system call per 128 packets. Errors are platform error
// codes; a file-size limit makes a write fail with ERROR_FILE_TOO_LARGE instead of ending the
// process.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Types.h"

namespace qiv_platform {

/// The platform's code for "the file exists" (a unique name could not be found).
inline constexpr DWORD ERROR_FILE_EXISTS = 80;
/// The device is full (ENOSPC).
inline constexpr DWORD ERROR_DISK_FULL = 112;
/// The name is longer than the folder's file system allows (ENAMETOOLONG).
inline constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
/// The file would grow past the size limit of the process (EFBIG).
inline constexpr DWORD ERROR_FILE_TOO_LARGE = 223;
/// The user's disk quota is used up (EDQUOT).
inline constexpr DWORD ERROR_DISK_QUOTA_EXCEEDED = 1295;

/// The platform code of a failed file call's errno: the codes above where they apply, else
/// ErrorFromErrno.
DWORD FileErrorFromErrno(int err);

/// One open data file, read or written through its buffer.
class DataFile {
public:
    /// Size of the read and write buffers.
    static constexpr std::size_t kBlock = 64 * 1024;

    /// No file open yet.
    DataFile() = default;
    /// Closes the file (writing out what is buffered).
    ~DataFile();
    /// Not copyable: the object owns its descriptor.
    DataFile(const DataFile&) = delete;
    DataFile& operator=(const DataFile&) = delete;

    /// Opens an existing regular file for reading. False with error set (a folder is refused).
    bool OpenForRead(const std::string& path, DWORD& error);
    /// Creates a new file "<folder>/.<stem>.XXXXXXXX.part" with a name no other file has, for
    /// writing, and holds an exclusive lock on it until it is closed. name is the file's final name
    /// in the folder: one that the folder cannot hold (longer than its longest name) fails with
    /// ERROR_FILENAME_EXCED_RANGE, and the temporary's stem is name shortened (at a character
    /// boundary) so that the temporary's name fits. path receives the temporary's full name.
    /// False with error set (ERROR_PATH_NOT_FOUND: folder is not a folder).
    bool CreateUniqueIn(const std::string& folder, const std::string& name, std::string& path, DWORD& error);
    /// Size of the open file in bytes (a file being written counts what is still buffered), or -1
    /// with error set.
    long long Size(DWORD& error) const;
    /// Reads up to n bytes (fewer only at the end of the file). Returns the count, or -1.
    long Read(void* buffer, std::size_t n, DWORD& error);
    /// Takes all n bytes for the file (written out whenever the buffer is full), or fails with
    /// error set.
    bool Write(const void* data, std::size_t n, DWORD& error);
    /// Writes out what is buffered and flushes the file's data to the device.
    bool Flush(DWORD& error);
    /// Writes out what is buffered and closes the file.
    void Close();
    /// Closes the file without writing out what is buffered (the file is about to be removed).
    void Abandon();
    /// True while a file is open.
    bool IsOpen() const { return m_fd >= 0; }

private:
    bool WriteOut(DWORD& error);

    int m_fd = -1;
    std::vector<char> m_buffer;
    std::size_t m_begin = 0, m_end = 0;  // buffered bytes (reading: not yet taken; writing: not yet written)
    bool m_writing = false;
};

/// Renames from over to (replacing an existing file to in one step). False with error set.
bool ReplaceFile(const std::string& from, const std::string& to, DWORD& error);
/// Removes a file; false when it could not be removed.
bool RemoveFile(const std::string& path);
/// True when path is an existing folder.
bool IsFolder(const std::string& path);
/// Removes the temporaries of CreateUniqueIn in folder that no writer holds any more (their writer
/// ended without removing them). Files with other names, and temporaries being written, stay.
/// Returns the names removed.
std::vector<std::string> RemoveStaleTemporaries(const std::string& folder);

}  // namespace qiv_platform
