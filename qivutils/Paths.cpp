// The library's folders. Device scripts live in the devices folder: the one the host sets, else the
// setting "devices.dir" (environment PERIPHERY_DEVICES_DIR), else the folder shipped with the library.
//
// Where the shipped folder is depends on how this file was built. A library used in its own build
// tree (the tests, the developer's host) takes the devices folder of the source tree. An installed
// library never looks there: it finds the folder relative to the file that holds its code (the
// shared library, or the program it is linked into), at the place the install rules put it
// (<prefix>/share/periphery/devices), so a prefix that is moved or unpacked elsewhere still finds
// its own scripts; only when that folder is missing does it fall back to the folder of the prefix
// it was configured for.
#include "qivutils/Paths.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/Settings.h"

#if defined(PERIPHERY_BUILD_TREE_DEVICES_DIR)
#elif defined(PERIPHERY_INSTALLED_DEVICES_DIR) && defined(PERIPHERY_LIB_TO_DEVICES) && defined(PERIPHERY_BIN_TO_DEVICES)
#else
#error "the build names either the build tree's devices folder or the installed one"
#endif

namespace AppStrPaths {
namespace {

using qiv_text::CQivStringW;

/// The setting (and, through it, the environment variable PERIPHERY_DEVICES_DIR) that names the
/// devices folder.
constexpr char kDevicesSetting[] = "devices.dir";

struct Override {
    std::mutex mutex;
    CQivStringW folder;
};

Override& State() {
    static Override* o = new Override;
    return *o;
}

#if !defined(PERIPHERY_BUILD_TREE_DEVICES_DIR)

/// The real path of path, or "" when it does not exist.
std::string RealPath(const char* path) {
    char* real = ::realpath(path, nullptr);
    if (real == nullptr) return std::string();
    std::string result(real);
    std::free(real);
    return result;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/// The folder of the file that holds this code and whether that file is a shared library (else it
/// is the program). "" when it cannot be told.
std::string CodeFolder(bool& sharedLibrary) {
    Dl_info info{};
    link_map* map = nullptr;
    sharedLibrary = false;
    std::string file;
    // The main program's entry has an empty name (dladdr would give argv[0], which may be relative
    // to a folder the process has left): it is read from /proc instead.
    if (::dladdr1(reinterpret_cast<void*>(&CodeFolder), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) != 0 &&
        map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0') {
        sharedLibrary = true;
        file = RealPath(map->l_name);
    } else {
        file = RealPath("/proc/self/exe");
    }
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

/// The installed devices folder: beside the code at the install layout's relative place, else the
/// configured prefix's.
std::string InstalledDevicesFolder() {
    bool sharedLibrary = false;
    const std::string folder = CodeFolder(sharedLibrary);
    if (!folder.empty()) {
        const std::string candidate =
            RealPath((folder + "/" + (sharedLibrary ? PERIPHERY_LIB_TO_DEVICES : PERIPHERY_BIN_TO_DEVICES)).c_str());
        if (IsFolder(candidate)) return candidate;
    }
    return PERIPHERY_INSTALLED_DEVICES_DIR;
}

#endif

/// The devices folder shipped with the library (found once: the library does not move while loaded).
const CQivStringW& ShippedDevicesFolder() {
#if defined(PERIPHERY_BUILD_TREE_DEVICES_DIR)
    static const CQivStringW folder = CQivStringW::FromUtf8(PERIPHERY_BUILD_TREE_DEVICES_DIR);
#else
    static const CQivStringW folder = CQivStringW::FromUtf8(InstalledDevicesFolder());
#endif
    return folder;
}

}  // namespace

CQivStringW GetCustomDevicesPath() {
    {
        Override& o = State();
        std::lock_guard<std::mutex> lock(o.mutex);
        if (!o.folder.IsEmpty()) return o.folder;
    }
    if (auto setting = qiv_platform::GetSetting(kDevicesSetting); setting && !setting->empty())
        return CQivStringW::FromUtf8(*setting);
    return ShippedDevicesFolder();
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
