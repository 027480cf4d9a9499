/*
 * Converts a message's text and caption to UTF-16 and passes them to the current dialog service,
 * returning its MessageBox result.
 */
#include "qivutils/MessagePopup.h"

#include "platform/Dialog.h"

int MessagePopup(qiv_platform::HWND owner, const qiv_text::CQivStringW& text,
                 const qiv_text::CQivStringW& caption, unsigned flags, const MBPARAMS* /*params*/) {
    return qiv_platform::CurrentDialogService().MessageBox(owner, text.ToUtf16(), caption.ToUtf16(),
                                                           flags);
}
