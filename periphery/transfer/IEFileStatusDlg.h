// CIEFileStatusDlg: the modeless dialog shown while a file transfer runs, as a model of its
// controls (by id: texts, enabled and visible state, fonts), its caption and its progress bar. It
// lives on the status thread and is changed only there, by the handlers of CStatusThread. Each
// change "repaints" the dialog: the observer set with SetObserver (the command-line host's
// terminal panel, a test) receives a snapshot of what the dialog shows.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Types.h"
#include "qivutils/QivString.h"

class CCalcThread;

/// What the dialog shows at one moment (texts in UTF-8).
struct StatusDialogView {
    int templateId = 0;  // 0 before Create
    std::string caption;
    std::string fileNameLabel;
    std::string fileName;
    std::string fileSizeLabel;
    std::string fileSize;
    std::string state;
    std::string percent;  // the percentage control's text (the control itself is not visible)
    bool percentVisible = false;
    int rangeLower = 0;   // the progress bar's range and position
    int rangeUpper = 100;
    int position = 0;
    std::string cancelText;
    bool cancelEnabled = true;
    bool visible = false;  // shown (SetForegroundWindow)
};

/// The transfer's status dialog (see the top of this file).
class CIEFileStatusDlg {
public:
    using CStringW = qiv_text::CQivStringW;

    /// Templates and controls.
    enum : int {
        IDD_IE_FILE_STATUS = 13100,      // landscape screen, 176 x 135 dialog units
        IDD_IE_FILE_STATUS_PPC = 13101,  // portrait (PPC) screen, 139 x 165 dialog units
        IDC_CANCEL = 40600,              // push button "Cancel"
        IDC_PROGRESS = 40601,            // progress bar: packets done
        IDC_STATE = 40602,               // state text, centred, bold
        IDC_FILE_NAME = 40603,           // file name, bold
        IDC_FILE_NAME_LABEL = 40604,     // "File name:"
        IDC_FILE_SIZE = 40605,           // file size text, bold
        IDC_FILE_SIZE_LABEL = 40606,     // "File size:"
        IDC_PERCENT = 40607,             // percentage text, right-aligned, not visible
        ID_HELP_COMMAND = 83,            // the help command (WM_COMMAND)
    };

    /// What a control is, and how its text is aligned.
    enum class EKind { Static, Progress, Button };
    enum class EAlign { Left, Centre, Right };
    /// One control of the dialog as the model keeps it.
    struct Control {
        int id;
        EKind kind;
        CStringW text;
        bool enabled = true;
        bool visible = true;
        bool bold = false;
        EAlign align = EAlign::Left;
    };

    /// A dialog whose Cancel and finished flags go to parent (may be null in tests).
    explicit CIEFileStatusDlg(CCalcThread* parent);
    ~CIEFileStatusDlg();
    /// Not copyable: one dialog per status thread.
    CIEFileStatusDlg(const CIEFileStatusDlg&) = delete;
    CIEFileStatusDlg& operator=(const CIEFileStatusDlg&) = delete;

    /// The template for the screen in use: 13101 on a PPC screen, else 13100.
    static int TemplateForScreen();
    /// Builds the modeless dialog from the template: its controls (the labels and Cancel
    /// translated, the percentage hidden) and, as OnInitDialog does, the bold font on the file
    /// name, file size and state. parentWnd is not used. False for an unknown template.
    bool Create(int templateId, qiv_platform::HWND parentWnd);
    /// True after a successful Create.
    bool IsCreated() const { return m_created; }
    /// Shows the window and brings it to the foreground.
    void SetForegroundWindow();

    /// Texts of controls and of the caption; false (or the empty text) for an unknown control. A
    /// change shows at the next Repaint.
    bool SetDlgItemText(int id, const CStringW& text);
    CStringW GetDlgItemText(int id) const;
    void SetWindowText(const CStringW& caption);
    CStringW GetWindowText() const { return m_caption; }
    /// Enables or disables a control; false for an unknown control.
    bool EnableDlgItem(int id, bool enable);
    /// The state of a control; false for an unknown control.
    bool IsDlgItemEnabled(int id) const;
    bool IsDlgItemVisible(int id) const;
    bool IsDlgItemBold(int id) const;
    /// The control with the id, or null.
    const Control* FindControl(int id) const;

    /// The progress bar: range, step and position (the position is kept inside the range).
    void SetProgressRange(int lower, int upper);
    void SetProgressStep(int step) { m_progressStep = step; }
    void SetProgressPos(int position);
    int GetProgressPos() const { return m_progressPos; }
    int GetProgressLower() const { return m_progressLower; }
    int GetProgressUpper() const { return m_progressUpper; }

    /// The Cancel button: disables itself, then sets the worker's cancel flag and the process-wide
    /// abort flag. Does nothing while the button is disabled.
    void OnCancel();
    /// The help command: records the dialog's help topic ("#IEFileStatusDlg") and logs it; nothing
    /// is opened.
    void OnHelp();
    /// The help topic asked for last ("" before any).
    const std::string& HelpTopic() const { return m_helpTopic; }

    /// Redraws the dialog now: hands the observer a snapshot.
    void Repaint();
    /// A snapshot of what the dialog shows now.
    StatusDialogView View() const;

    /// The observer of every repaint of every status dialog (empty: none). Called on the status
    /// thread.
    static void SetObserver(std::function<void(const StatusDialogView&)> observer);

    /// The parent worker; the progress maximum (steps + 1) the percentage is computed from; a
    /// working string.
    CCalcThread* m_pParentThread;
    int m_progressMax = 1;
    CStringW m_str;

private:
    Control* Find(int id);

    int m_templateId = 0;
    bool m_created = false;
    bool m_visible = false;
    CStringW m_caption;
    std::vector<Control> m_controls;
    int m_progressLower = 0;
    int m_progressUpper = 100;
    int m_progressStep = 10;
    int m_progressPos = 0;
    std::string m_helpTopic;
};
