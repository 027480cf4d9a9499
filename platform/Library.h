// Shared libraries of the platform, loaded by name at run time and called through their exported
// functions, as the controller loads its platform library. On Linux this is dlopen and dlsym.
#pragma once
#include <string>

#include "platform/Types.h"

namespace qiv_platform {

/// A loaded library; null when none.
using HMODULE = void*;

// Errors of the library calls, numbered as on the controller's platform.
enum : DWORD {
    ERROR_MOD_NOT_FOUND = 126,
    ERROR_PROC_NOT_FOUND = 127,
};

/// Loads the shared object by name (a bare name goes through the system's library search path, a
/// name with a slash is a path) with every symbol bound at once. Returns null with
/// ERROR_MOD_NOT_FOUND when it cannot be loaded; LibraryErrorText then says why.
HMODULE LoadLibrary(const std::string& name);
/// The address of an exported function, or null with ERROR_PROC_NOT_FOUND (also for a null module
/// or name).
void* GetProcAddress(HMODULE module, const char* name);
/// Releases one load of the library. False with ERROR_INVALID_HANDLE for a null module.
bool FreeLibrary(HMODULE module);
/// The loader's text for the calling thread's last failed LoadLibrary or GetProcAddress ("" when none).
std::string LibraryErrorText();

}  // namespace qiv_platform
