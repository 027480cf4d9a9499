// Modal messages to the user, shown through the platform's dialog service.
#pragma once
#include "platform/Types.h"
#include "qivutils/QivString.h"

/// Extra parameters of a message; the library always passes the default record.
struct MBPARAMS {
    unsigned cbSize = sizeof(MBPARAMS);
};

/// Message flags the library uses (button set, icon and topmost bits as the platform numbers them).
enum : unsigned {
    MP_STOP_TOPMOST = 0x40010,         ///< stop icon, topmost, OK
    MP_EXCLAMATION_TOPMOST = 0x40030,  ///< exclamation icon, topmost, OK
    MP_INFORMATION_TOPMOST = 0x41040,  ///< information icon, system modal, topmost, OK (266304)
};

/// Shows text with caption over owner (may be null) and returns the button pressed (IDOK ...).
/// params may be null; it does not change what is shown.
int MessagePopup(qiv_platform::HWND owner, const qiv_text::CQivStringW& text,
                 const qiv_text::CQivStringW& caption, unsigned flags, const MBPARAMS* params = nullptr);
