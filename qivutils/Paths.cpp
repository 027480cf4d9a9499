#include "qivutils/Paths.h"

#include <cstdlib>
#include <mutex>

#ifndef PERIPHERY_SOURCE_DIR
#error "PERIPHERY_SOURCE_DIR must name the source folder"
#endif

namespace AppStrPaths {
namespace {

using qiv_text::CQivStringW;

struct Override {
    std::mutex mutex;
    CQivStringW folder;
};

Override& State() {
    static Override* o = new Override;
    return *o;
}

}  // namespace

CQivStringW GetCustomDevicesPath() {
    {
        Override& o = State();
        std::lock_guard<std::mutex> lock(o.mutex);
        if (!o.folder.IsEmpty()) return o.folder;
    }
    if (const char* env = std::getenv("PERIPHERY_DEVICES_DIR"); env != nullptr && *env != 0)
        return CQivStringW(env);
    return CQivStringW(PERIPHERY_SOURCE_DIR "/devices");
}

void SetCustomDevicesPath(const CQivStringW& folder) {
    Override& o = State();
    std::lock_guard<std::mutex> lock(o.mutex);
    o.folder = folder;
}

CQivStringW JoinDevicePath(const CQivStringW& folder, const CQivStringW& name) {
    CQivStringW file(name);
    file.Replace(static_cast<unsigned short>('\\'), static_cast<unsigned short>('/'));
    file.TrimLeft(static_cast<unsigned short>('/'));
    if (folder.IsEmpty()) return file;
    CQivStringW path(folder);
    const unsigned short last = path[path.GetLength() - 1];
    if (last != '/' && last != '\\') path += static_cast<unsigned short>('/');
    path += file;
    return path;
}

}  // namespace AppStrPaths

namespace FileFuncs {

qiv_text::CQivStringW ExtractFileNameWithExtFromPathName(const qiv_text::CQivStringW& path) {
    const int slash = path.ReverseFind(static_cast<unsigned short>('/'));
    const int back = path.ReverseFind(static_cast<unsigned short>('\\'));
    const int cut = slash > back ? slash : back;
    return path.Mid(cut + 1);
}

}  // namespace FileFuncs
