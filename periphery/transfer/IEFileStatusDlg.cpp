/*
 * Models the status dialog as plain data: a list of controls, a caption and the progress numbers.
 * Create fills the list, the setters change it without showing anything, and Repaint copies the
 * whole state into a snapshot for the single process-wide observer, so a caller can make several
 * changes and show them together. Cancel runs the other way, from the dialog to the worker's
 * cancel flag and the record's abort flag. A mutex guards only the observer; the dialog's own
 * members have no lock and rely on staying on one thread.
 */
#include "periphery/transfer/IEFileStatusDlg.h"

#include <algorithm>
#include <mutex>

#include "periphery/transfer/CalcThread.h"
#include "periphery/transfer/TransferRecord.h"
#include "qivutils/DebugSettings.h"
#include "qivutils/Logging.h"
#include "qivutils/Xlate.h"

using qiv_logging::LOGMESSAGE;

namespace {

// Guards the observer, which one thread may replace while the status thread is repainting.
std::mutex g_observerMutex;
// The local static is built on first use, so it exists however early an observer is set. Callers
// hold g_observerMutex while they use the reference.
std::function<void(const StatusDialogView&)>& Observer() {
    static std::function<void(const StatusDialogView&)> observer;
    return observer;
}

}  // namespace

CIEFileStatusDlg::CIEFileStatusDlg(CCalcThread* parent) : m_pParentThread(parent) {}

CIEFileStatusDlg::~CIEFileStatusDlg() = default;

int CIEFileStatusDlg::TemplateForScreen() {
    return qiv_platform::IsPpcScreen() ? IDD_IE_FILE_STATUS_PPC : IDD_IE_FILE_STATUS;
}

// An unknown template is refused before anything changes. A repeated call replaces the whole
// control list, which resets texts and states but not the caption or progress values.
bool CIEFileStatusDlg::Create(int templateId, qiv_platform::HWND) {
    if (templateId != IDD_IE_FILE_STATUS && templateId != IDD_IE_FILE_STATUS_PPC) return false;
    m_templateId = templateId;
    // Both templates hold the same controls; only their places differ.
    m_controls = {
        {IDC_FILE_NAME_LABEL, EKind::Static, Xlate(CStringW("File name:"))},
        {IDC_FILE_NAME, EKind::Static, CStringW()},
        {IDC_FILE_SIZE_LABEL, EKind::Static, Xlate(CStringW("File size:"))},
        {IDC_FILE_SIZE, EKind::Static, CStringW()},
        {IDC_STATE, EKind::Static, CStringW()},
        {IDC_PROGRESS, EKind::Progress, CStringW()},
        {IDC_PERCENT, EKind::Static, CStringW()},
        {IDC_CANCEL, EKind::Button, Xlate(CStringW("Cancel"))},
    };
    // Find cannot return null here, because these ids were put in the list just above.
    Find(IDC_STATE)->align = EAlign::Centre;
    Find(IDC_PERCENT)->align = EAlign::Right;
    // Hidden, yet its text is still kept up to date and travels in the snapshot, so an observer
    // can show the percentage itself.
    Find(IDC_PERCENT)->visible = false;
    // OnInitDialog: the bold font on the file name, file size and state.
    Find(IDC_FILE_NAME)->bold = true;
    Find(IDC_FILE_SIZE)->bold = true;
    Find(IDC_STATE)->bold = true;
    m_created = true;
    return true;
}

void CIEFileStatusDlg::SetForegroundWindow() {
    m_visible = true;
    Repaint();
}

// The pointer leads into m_controls and is invalid once Create replaces the list. Before Create
// the list is empty and the result is null.
CIEFileStatusDlg::Control* CIEFileStatusDlg::Find(int id) {
    for (Control& c : m_controls)
        if (c.id == id) return &c;
    return nullptr;
}

const CIEFileStatusDlg::Control* CIEFileStatusDlg::FindControl(int id) const {
    for (const Control& c : m_controls)
        if (c.id == id) return &c;
    return nullptr;
}

bool CIEFileStatusDlg::SetDlgItemText(int id, const CStringW& text) {
    Control* c = Find(id);
    if (!c) return false;
    c->text = text;
    return true;
}

CIEFileStatusDlg::CStringW CIEFileStatusDlg::GetDlgItemText(int id) const {
    const Control* c = FindControl(id);
    return c ? c->text : CStringW();
}

void CIEFileStatusDlg::SetWindowText(const CStringW& caption) { m_caption = caption; }

bool CIEFileStatusDlg::EnableDlgItem(int id, bool enable) {
    Control* c = Find(id);
    if (!c) return false;
    c->enabled = enable;
    return true;
}

bool CIEFileStatusDlg::IsDlgItemEnabled(int id) const {
    const Control* c = FindControl(id);
    return c && c->enabled;
}

bool CIEFileStatusDlg::IsDlgItemVisible(int id) const {
    const Control* c = FindControl(id);
    return c && c->visible;
}

bool CIEFileStatusDlg::IsDlgItemBold(int id) const {
    const Control* c = FindControl(id);
    return c && c->bold;
}

// An upper limit below the lower one is raised to it, because std::clamp requires ordered bounds.
// The position is then pulled into the new range: with position 8, a range of 0 to 5 moves it to
// 5.
void CIEFileStatusDlg::SetProgressRange(int lower, int upper) {
    m_progressLower = lower;
    m_progressUpper = std::max(upper, lower);
    m_progressPos = std::clamp(m_progressPos, m_progressLower, m_progressUpper);
}

void CIEFileStatusDlg::SetProgressPos(int position) {
    m_progressPos = std::clamp(position, m_progressLower, m_progressUpper);
}

void CIEFileStatusDlg::OnCancel() {
    // Before Create there is no button, which counts as disabled. After one press the button is
    // off, so a second press queued behind it has no effect.
    if (!IsDlgItemEnabled(IDC_CANCEL)) return;
    EnableDlgItem(IDC_CANCEL, false);
    if (m_pParentThread) m_pParentThread->RequestCancel();
    // Set even without a parent worker, so the request is still recorded.
    qiv_platform::InterlockedExchange(periphery_transfer::Record().bAbort, 1);
    Repaint();
}

void CIEFileStatusDlg::OnHelp() {
    // The help file of the application, at the dialog's topic.
    m_helpTopic = "#IEFileStatusDlg";
    LOGMESSAGE(2, "CIEFileStatusDlg::OnHelp: help topic %s", m_helpTopic.c_str());
}

// Texts are copied, so the snapshot stays valid while the dialog changes. Before Create the texts
// are empty and cancelEnabled is false, unlike the structure's default of true.
StatusDialogView CIEFileStatusDlg::View() const {
    StatusDialogView v;
    v.templateId = m_templateId;
    v.caption = m_caption.ToUtf8();
    v.fileNameLabel = GetDlgItemText(IDC_FILE_NAME_LABEL).ToUtf8();
    v.fileName = GetDlgItemText(IDC_FILE_NAME).ToUtf8();
    v.fileSizeLabel = GetDlgItemText(IDC_FILE_SIZE_LABEL).ToUtf8();
    v.fileSize = GetDlgItemText(IDC_FILE_SIZE).ToUtf8();
    v.state = GetDlgItemText(IDC_STATE).ToUtf8();
    v.percent = GetDlgItemText(IDC_PERCENT).ToUtf8();
    v.percentVisible = IsDlgItemVisible(IDC_PERCENT);
    v.rangeLower = m_progressLower;
    v.rangeUpper = m_progressUpper;
    v.position = m_progressPos;
    v.cancelText = GetDlgItemText(IDC_CANCEL).ToUtf8();
    v.cancelEnabled = IsDlgItemEnabled(IDC_CANCEL);
    v.visible = m_visible;
    return v;
}

void CIEFileStatusDlg::Repaint() {
    std::function<void(const StatusDialogView&)> observer;
    {
        std::lock_guard<std::mutex> lock(g_observerMutex);
        // The observer is copied under the lock and called after its release, so it may call
        // SetObserver itself without a deadlock.
        observer = Observer();
    }
    if (observer) observer(View());
}

// A repaint that has already copied the old observer may still call it once after this returns. An
// empty function turns reporting off.
void CIEFileStatusDlg::SetObserver(std::function<void(const StatusDialogView&)> observer) {
    std::lock_guard<std::mutex> lock(g_observerMutex);
    Observer() = std::move(observer);
}
