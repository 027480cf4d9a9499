// Basic handle and error types of the platform layer. The library keeps the controller's handle
// vocabulary (HANDLE, INVALID_HANDLE_VALUE, HWND) as opaque types of our own.
#pragma once
#include <cstdint>
#include <string>

namespace qiv_platform {

/// Base of every object a HANDLE can refer to (serial ports today).
struct HandleObject {
    virtual ~HandleObject() = default;
};
using HANDLE = HandleObject*;
/// The value returned by a failed open; never a live handle.
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t(0));

class HostWindow;
/// A host window: a message queue owned by one thread (see Window.h).
using HWND = HostWindow*;

/// The platform's 32-bit unsigned number (error codes, sizes, times).
using DWORD = std::uint32_t;

// Platform error codes, numbered as the controller's platform numbers them (the library logs and
// shows these numbers).
enum : DWORD {
    ERROR_SUCCESS = 0,
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_PATH_NOT_FOUND = 3,
    ERROR_ACCESS_DENIED = 5,
    ERROR_INVALID_HANDLE = 6,
    ERROR_NOT_ENOUGH_MEMORY = 8,
    ERROR_GEN_FAILURE = 31,
    ERROR_SHARING_VIOLATION = 32,
    ERROR_NOT_SUPPORTED = 50,
    ERROR_INVALID_PARAMETER = 87,
    ERROR_OPERATION_ABORTED = 995,
    ERROR_IO_DEVICE = 1117,
    ERROR_TIMEOUT = 1460,
};

/// The calling thread's last platform error (set by every failing platform call).
DWORD GetLastError();
void SetLastError(DWORD code);
/// Maps an errno value to the nearest platform error code.
DWORD ErrorFromErrno(int err);
/// The system text of a platform error code, for messages shown to the user.
std::string ErrorText(DWORD code);

}  // namespace qiv_platform
