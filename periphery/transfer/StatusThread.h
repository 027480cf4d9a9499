// CStatusThread: the user-interface thread that owns the transfer's status dialog, so the dialog
// stays responsive while the worker blocks in its waits. The worker drives it only by posted
// messages (create the dialog, set a text, set the progress); the dialog answers through the
// worker's cancel and finished flags.
#pragma once
#include <cstdint>

#include "platform/Sync.h"
#include "platform/UiThread.h"

class CCalcThread;
class CIEFileStatusDlg;

/// The thread of the transfer's status dialog (see the top of this file).
class CStatusThread : public qiv_platform::UiThread {
public:
    /// mainWnd: the application's main window (parent of the dialog; may be null). parent: the
    /// worker that receives cancel and finished. Resets g_StartStatusThreadEvent.
    CStatusThread(qiv_platform::HWND mainWnd, CCalcThread* parent);
    /// Stops the thread if it still runs. The dialog is deleted by ExitInstance.
    ~CStatusThread() override;

    /// Set once the thread's queue exists; the worker waits for it before posting to it.
    static qiv_platform::Event g_StartStatusThreadEvent;

    // Message handlers (run on the status thread).
    /// 3530: creates the dialog, once.
    void OnCreateStatusDialog(std::uintptr_t wParam, std::intptr_t lParam);
    /// 3528: wParam a text code, lParam a heap CQivStringW* that this handler always frees (null:
    /// the Cancel button is disabled). A text holding "Final" or "Abort" sets the worker's finished
    /// flag, also when there is no dialog.
    void OnSetStatusParam(std::uintptr_t wParam, std::intptr_t lParam);
    /// 3525: wParam a progress code, lParam its value (the number of steps sets the range, a
    /// position sets the bar and the percentage text).
    void OnInitProgress(std::uintptr_t wParam, std::intptr_t lParam);
    /// WM_COMMAND: wParam the control (Cancel) or command (help).
    void OnCommand(std::uintptr_t wParam, std::intptr_t lParam);

    /// The worker, the dialog (owned; null until created) and the application's main window.
    CCalcThread* m_pParentThread;
    CIEFileStatusDlg* m_pDlg = nullptr;
    qiv_platform::HWND m_pMainWnd;

protected:
    /// Sets g_StartStatusThreadEvent: the thread's queue exists from here on.
    bool InitInstance() override;
    /// Withdraws the thread from the record (PressTransferCancel no longer reaches it) and deletes
    /// the dialog.
    int ExitInstance() override;
    /// The thread's message loop.
    int Run() override;
    /// Hands 3530, 3528, 3525 and WM_COMMAND to their handlers; other messages are ignored.
    void OnThreadMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) override;
};
