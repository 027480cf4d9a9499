/*
 * Keeps a last-error code for each thread and translates errno values into platform codes, and
 * those codes into text. The two translations are pure lookups that leave the stored code alone. A
 * caller that wants a failure remembered passes the result of ErrorFromErrno to SetLastError
 * itself.
 */
#include "platform/Types.h"

#include <cerrno>
#include <cstring>

namespace qiv_platform {

namespace {
// Thread-local, so it needs no lock, and a failure on one thread never shows up on another.
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

// Reading does not clear the code; it stays until the same thread sets another.
DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }

// Several errno values share a code, so the original cannot be recovered: EISDIR, EACCES and EPERM
// all give 5.
DWORD ErrorFromErrno(int err) {
    switch (err) {
        case 0: return ERROR_SUCCESS;
        case ENOENT:
        case ENODEV:
        case ENXIO: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
        case ENAMETOOLONG: return ERROR_PATH_NOT_FOUND;
        case EISDIR: return ERROR_ACCESS_DENIED;
        case EACCES:
        case EPERM: return ERROR_ACCESS_DENIED;
        case EBADF: return ERROR_INVALID_HANDLE;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EBUSY: return ERROR_SHARING_VIOLATION;
        case EINVAL: return ERROR_INVALID_PARAMETER;
        case ENOTTY:
        case ENOTSUP: return ERROR_NOT_SUPPORTED;
        case EIO: return ERROR_IO_DEVICE;
        case ETIMEDOUT: return ERROR_TIMEOUT;
        // Unlisted values end here; EPIPE, for example, gives 31.
        default: return ERROR_GEN_FAILURE;
    }
}

std::string ErrorText(DWORD code) {
    switch (code) {
        case ERROR_SUCCESS: return "The operation completed successfully.";
        case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.";
        case ERROR_PATH_NOT_FOUND: return "The system cannot find the path specified.";
        case ERROR_ACCESS_DENIED: return "Access is denied.";
        case ERROR_INVALID_HANDLE: return "The handle is invalid.";
        case ERROR_NOT_ENOUGH_MEMORY: return "Not enough storage is available to process this command.";
        case ERROR_GEN_FAILURE: return "A device attached to the system is not functioning.";
        case ERROR_SHARING_VIOLATION: return "The process cannot access the file because it is being used by another process.";
        case ERROR_NOT_SUPPORTED: return "The request is not supported.";
        case ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
        case ERROR_OPERATION_ABORTED: return "The I/O operation has been aborted.";
        case ERROR_IO_DEVICE: return "The request could not be performed because of an I/O device error.";
        case ERROR_TIMEOUT: return "This operation returned because the timeout period expired.";
        // Codes without a text keep their number: 1234 gives "Error 1234."
        default: return "Error " + std::to_string(code) + ".";
    }
}

}  // namespace qiv_platform
