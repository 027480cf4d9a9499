/*
 * Gives the status dialog a thread of its own, driven by posted messages that create the dialog,
 * set its texts, move its progress bar and deliver Cancel and help. Until the create message
 * succeeds there is no dialog, and the other handlers then change nothing on display. State texts
 * also mark the end of a transfer: one holding the translated "Abort" or "Final" sets the worker's
 * finished flag, on which the host waits. While the dialog exists, the transfer record points to
 * this thread under statusMutex.
 */
#include "periphery/transfer/StatusThread.h"

#include <memory>

#include "periphery/transfer/CalcThread.h"
#include "periphery/transfer/IEFileStatusDlg.h"
#include "periphery/transfer/TransferProtocol.h"
#include "periphery/transfer/TransferRecord.h"
#include "qivutils/QivString.h"
#include "qivutils/Xlate.h"

using CStringW = qiv_text::CQivStringW;
using namespace periphery_transfer;

// One event serves every object of this class, so it can follow only one starting thread at a
// time.
qiv_platform::Event CStatusThread::g_StartStatusThreadEvent{true, false};

CStatusThread::CStatusThread(qiv_platform::HWND mainWnd, CCalcThread* parent)
    : m_pParentThread(parent), m_pMainWnd(mainWnd) {
    // Reset here, before the thread can run, so the signal from InitInstance cannot be lost.
    g_StartStatusThreadEvent.Reset();
}

// The join comes first because the handlers use m_pDlg until the thread stops. ExitInstance
// normally leaves the pointer null, and the delete then does nothing.
CStatusThread::~CStatusThread() {
    StopAndJoin();
    delete m_pDlg;
    m_pDlg = nullptr;
}

bool CStatusThread::InitInstance() {
    // The queue exists from the thread's start, so messages posted from now on are kept.
    g_StartStatusThreadEvent.Set();
    return true;
}

int CStatusThread::ExitInstance() {
    {
        TransferRecord& r = Record();
        std::lock_guard<std::mutex> lock(r.statusMutex);
        // The record lets go of this thread before the dialog is deleted. The comparison keeps the
        // entry if another status thread has registered itself meanwhile.
        if (r.statusThread == this) r.statusThread = nullptr;
    }
    delete m_pDlg;
    m_pDlg = nullptr;
    return UiThread::ExitInstance();
}

int CStatusThread::Run() { return UiThread::Run(); }

void CStatusThread::OnThreadMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
    switch (msg) {
        case UM_CREATE_STATUS_DIALOG: OnCreateStatusDialog(wParam, lParam); break;
        case UM_SET_STATUS_PARAM: OnSetStatusParam(wParam, lParam); break;
        case UM_INIT_PROGRESS: OnInitProgress(wParam, lParam); break;
        case qiv_platform::WM_COMMAND: OnCommand(wParam, lParam); break;
        default: break;
    }
}

void CStatusThread::OnCreateStatusDialog(std::uintptr_t, std::intptr_t) {
    // A second create message is ignored. If Create fails below, the unique_ptr frees the dialog
    // and m_pDlg stays null.
    if (m_pDlg) return;
    auto dlg = std::make_unique<CIEFileStatusDlg>(m_pParentThread);
    if (!dlg->Create(CIEFileStatusDlg::TemplateForScreen(), m_pMainWnd)) return;
    m_pDlg = dlg.release();
    m_pDlg->SetForegroundWindow();
    // From now on its Cancel can be pressed.
    TransferRecord& r = Record();
    // Published last, so whoever finds this thread in the record finds a thread whose dialog is
    // complete.
    std::lock_guard<std::mutex> lock(r.statusMutex);
    r.statusThread = this;
}

// lParam carries a CStringW allocated with new, or null. The sender must not use it after posting,
// since it is freed here on every path.
void CStatusThread::OnSetStatusParam(std::uintptr_t wParam, std::intptr_t lParam) {
    // The text is ours from now on, whatever happens to it.
    std::unique_ptr<CStringW> text(reinterpret_cast<CStringW*>(lParam));
    if (text) {
        // The end of the transfer is known by its state text; it releases the host's wait even when
        // no dialog could be shown.
        if (text->Find(Xlate(CStringW("Abort"))) >= 0 || text->Find(Xlate(CStringW("Final"))) >= 0) {
            if (m_pParentThread) m_pParentThread->SetFinished();
        }
    }
    if (!m_pDlg) return;
    // A null text is the request to disable Cancel; the code in wParam is not looked at.
    if (!text) {
        m_pDlg->EnableDlgItem(CIEFileStatusDlg::IDC_CANCEL, false);
        m_pDlg->Repaint();
        return;
    }
    switch (static_cast<int>(wParam)) {
        case eStatusFileName: m_pDlg->SetDlgItemText(CIEFileStatusDlg::IDC_FILE_NAME, *text); break;
        case eStatusFileSize: m_pDlg->SetDlgItemText(CIEFileStatusDlg::IDC_FILE_SIZE, *text); break;
        case eStatusState: m_pDlg->SetDlgItemText(CIEFileStatusDlg::IDC_STATE, *text); break;
        case eStatusCaption: m_pDlg->SetWindowText(*text); break;
        default: return;
    }
    m_pDlg->Repaint();
}

void CStatusThread::OnInitProgress(std::uintptr_t wParam, std::intptr_t lParam) {
    if (!m_pDlg) return;
    const int value = static_cast<int>(lParam);
    if (static_cast<int>(wParam) == eProgressSteps) {
        // The range ends one past the announced steps, so the last step alone does not fill the
        // bar. With 9 steps the range is 0 to 10: position 9 shows 90% and position 10 shows 100%.
        m_pDlg->SetProgressRange(0, value + 1);
        m_pDlg->SetProgressStep(1);
        m_pDlg->SetProgressPos(0);
        m_pDlg->m_progressMax = value + 1;
    } else if (static_cast<int>(wParam) == eProgressPosition) {
        m_pDlg->SetProgressPos(value);
        // Avoids a division by zero, which a step count of -1 would otherwise cause.
        const int max = m_pDlg->m_progressMax != 0 ? m_pDlg->m_progressMax : 1;
        // The product is formed in 64 bits, because a position of 30,000,000 times 100 no longer
        // fits an int. The division drops the fraction: 1 of 3 gives 33%.
        m_pDlg->m_str.Format(u"%d%%", static_cast<int>(static_cast<long long>(value) * 100 / max));
        m_pDlg->SetDlgItemText(CIEFileStatusDlg::IDC_PERCENT, m_pDlg->m_str);
    } else {
        return;
    }
    m_pDlg->Repaint();
}

// Commands that arrive while there is no dialog are dropped.
void CStatusThread::OnCommand(std::uintptr_t wParam, std::intptr_t) {
    if (!m_pDlg) return;
    if (static_cast<int>(wParam) == CIEFileStatusDlg::IDC_CANCEL) m_pDlg->OnCancel();
    else if (static_cast<int>(wParam) == CIEFileStatusDlg::ID_HELP_COMMAND) m_pDlg->OnHelp();
}
