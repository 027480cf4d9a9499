// Folders and file names of the library: where the device scripts are, and how the controller's
// script names become paths.
#pragma once
#include "qivutils/QivString.h"

namespace AppStrPaths {

/// The folder of device scripts (".spt"). In order: the folder set with SetCustomDevicesPath, the
/// setting "devices.dir" (environment variable PERIPHERY_DEVICES_DIR), else the devices folder
/// shipped with the library: <prefix>/share/periphery/devices beside an installed library (found
/// relative to the library, or to the program it is linked into), the source tree's devices folder
/// in the build tree. Paths use '/'.
qiv_text::CQivStringW GetCustomDevicesPath();
/// Overrides the folder; an empty path removes the override.
void SetCustomDevicesPath(const qiv_text::CQivStringW& folder);
/// folder + '/' + name. The controller names fixed scripts "\Name.spt": leading '\' or '/' of name
/// are dropped and every '\' in it becomes '/'; a separator at the end of folder is not doubled.
/// An empty folder yields the name alone.
qiv_text::CQivStringW JoinDevicePath(const qiv_text::CQivStringW& folder,
                                     const qiv_text::CQivStringW& name);

}  // namespace AppStrPaths

namespace FileFuncs {

/// The part of path after the last '\' or '/' (the whole path when it has neither).
qiv_text::CQivStringW ExtractFileNameWithExtFromPathName(const qiv_text::CQivStringW& path);

}  // namespace FileFuncs
