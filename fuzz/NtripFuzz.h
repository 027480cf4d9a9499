// What the NTRIP fuzz targets share: a folder of the process's own for the table file (in memory
// where the machine has such a folder), and the check that the file is there only when the
// operation said the table is complete, ends at the end marker, and that nothing else is left.
#pragma once
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace ntripfuzz {

inline const std::string& Folder() {
    static const std::string folder = [] {
        struct stat st {};
        std::string path = (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0)
                               ? "/dev/shm/periphery-fuzz-table-XXXXXX"
                               : "/tmp/periphery-fuzz-table-XXXXXX";
        if (!::mkdtemp(path.data())) std::abort();
        return path;
    }();
    return folder;
}

/// The table's path.
inline const std::string& TablePath() {
    static const std::string file = Folder() + "/table.txt";
    return file;
}

/// The table's path, with no file under it: where an input starts (the check of the input before
/// removed what it left).
inline const std::string& FreshTablePath() { return TablePath(); }

/// The entries of the folder other than "." and "..", read through a descriptor kept open.
inline int FilesInFolder() {
    static DIR* dir = ::opendir(Folder().c_str());
    if (!dir) std::abort();
    ::rewinddir(dir);
    int n = 0;
    while (const dirent* e = ::readdir(dir))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
    return n;
}

/// Aborts unless the folder holds exactly the complete table when the operation fetched one and
/// said so (result 1), and nothing otherwise; then removes the table.
inline void CheckTableFile(bool table, int result) {
    const bool complete = table && result == 1;
    if (FilesInFolder() != (complete ? 1 : 0)) std::abort();
    if (!complete) return;
    struct Remove {
        ~Remove() { std::remove(TablePath().c_str()); }
    } remove;
    std::ifstream in(TablePath(), std::ios::binary);
    if (!in) std::abort();
    std::ostringstream text;
    text << in.rdbuf();
    const std::string contents = text.str();
    const std::string marker = "ENDSOURCETABLE";
    const std::size_t at = contents.find(marker);
    if (at == std::string::npos) std::abort();
    const std::string rest = contents.substr(at + marker.size());
    if (!(rest.empty() || rest == "\r" || rest == "\n" || rest == "\r\n")) std::abort();
}

}  // namespace ntripfuzz
