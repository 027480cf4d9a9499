/*
 * Loads shared objects with dlopen and finds their functions with dlsym, reporting failures in the
 * controller's error numbers. A failed load or lookup sets the last-error code and stores a text
 * for the calling thread, which LibraryErrorText returns later; a successful call leaves that text
 * as it was.
 */
#include "platform/Library.h"

#include <dlfcn.h>

namespace qiv_platform {

namespace {
thread_local std::string t_libraryError;

void NoteLoaderError(DWORD code) {
    // Reading dlerror also clears it, so the text is fetched once and copied into the thread's own
    // string.
    const char* text = ::dlerror();
    t_libraryError = text ? text : "";
    SetLastError(code);
}
}  // namespace

HMODULE LoadLibrary(const std::string& name) {
    if (name.empty()) {
        t_libraryError = "no library name";
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    ::dlerror();
    // With dlerror emptied beforehand, a text noted here belongs to this load.
    void* module = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) NoteLoaderError(ERROR_MOD_NOT_FOUND);
    return module;
}

void* GetProcAddress(HMODULE module, const char* name) {
    if (!module || !name) {
        t_libraryError = "no module or no export name";
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    ::dlerror();
    void* address = ::dlsym(module, name);
    // A symbol may legitimately be at address 0 only for data; functions never are.
    if (!address) NoteLoaderError(ERROR_PROC_NOT_FOUND);
    return address;
}

bool FreeLibrary(HMODULE module) {
    if (!module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return ::dlclose(module) == 0;
}

std::string LibraryErrorText() { return t_libraryError; }

}  // namespace qiv_platform
