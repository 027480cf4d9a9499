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
    /// 3528: wParam a text code, lParam a heap CQivStringW* that this handler always frees.
    void OnSetStatusParam(std::uintptr_t wParam, std::intptr_t lParam);
    /// 3525: wParam a progress code, lParam its value.
    void OnInitProgress(std::uintptr_t wParam, std::intptr_t lParam);
    /// WM_COMMAND: wParam the control (Cancel) or command (help).
    void OnCommand(std::uintptr_t wParam, std::intptr_t lParam);

    CCalcThread* m_pParentThread;
    CIEFileStatusDlg* m_pDlg = nullptr;
    qiv_platform::HWND m_pMainWnd;

protected:
    bool InitInstance() override;
    int ExitInstance() override;
    int Run() override;
    void OnThreadMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) override;
};
