// The status thread and its dialog model, driven only by posted messages as the worker drives them.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "periphery/transfer/CalcThread.h"
#include "periphery/transfer/IEFileStatusDlg.h"
#include "periphery/transfer/StatusThread.h"
#include "periphery/transfer/TransferProtocol.h"
#include "periphery/transfer/TransferRecord.h"
#include "qivutils/DebugSettings.h"
#include "qivutils/Xlate.h"
#include "tests/transfer/TransferTestSupport.h"

using namespace periphery_transfer;
using CStringW = qiv_text::CQivStringW;
namespace plat = qiv_platform;

namespace {

// Runs a status thread beside a parent CCalcThread and checks what its dialog showed and which
// flags it set. The helpers post requests, the status thread handles them in its own time, and the
// recorder collects the views the dialog reports. Results are therefore read after Settle() or
// Finish(), or by polling a flag. The outcome also comes back through the parent's finish and
// cancel flags and through the shared Record(), which is reset around each test.
class StatusDialog : public ::testing::Test {
protected:
    void SetUp() override {
        ResetRecord();
        m_parent = std::make_unique<CCalcThread>(eLanguageVesk);
        m_status = std::make_unique<CStatusThread>(nullptr, m_parent.get());
        ASSERT_TRUE(m_status->CreateThread());
        ASSERT_TRUE(m_status->WaitForEventOrEnd(CStatusThread::g_StartStatusThreadEvent));
    }
    // The status thread goes first because it was given a plain pointer to the parent. The
    // translations and the screen setting are process-wide, so a leftover "Abbruch" or portrait
    // setting would change later tests.
    void TearDown() override {
        m_status.reset();
        m_parent.reset();
        qiv_text::ClearTranslations();
        qiv_settings::SetPpcScreen(false);
        ResetRecord();
    }
    void Create() { ASSERT_TRUE(m_status->PostThreadMessage(UM_CREATE_STATUS_DIALOG, 0, 0)); }
    // The string travels as a raw pointer in the message. Once the post succeeds it belongs to the
    // status thread; if the post is refused it is still ours and is deleted here. A null text
    // posts 0.
    void Text(int code, const char* text) {
        auto* heap = text ? new CStringW(text) : nullptr;
        if (!m_status->PostThreadMessage(UM_SET_STATUS_PARAM, static_cast<std::uintptr_t>(code),
                                         reinterpret_cast<std::intptr_t>(heap)))
            delete heap;
    }
    void Progress(int code, int value) { m_status->PostThreadMessage(UM_INIT_PROGRESS, static_cast<std::uintptr_t>(code), value); }
    void Press(int id) { m_status->PostThreadMessage(plat::WM_COMMAND, static_cast<std::uintptr_t>(id), 0); }
    /// Lets the status thread handle everything posted so far.
    void Settle() { ASSERT_TRUE(m_status->Flush(5000)); }
    void Finish() {
        m_status->StopAndJoin();
    }

    // Declared first, so it is built before the threads and destroyed after them: the observer it
    // installs holds a pointer to it.
    transfer_test::DialogRecorder m_views;
    std::unique_ptr<CCalcThread> m_parent;
    std::unique_ptr<CStatusThread> m_status;
};

TEST_F(StatusDialog, CreatedWithItsControlsAndShownOnce) {
    Create();
    Create();  // a second request makes no second dialog
    Finish();
    const auto views = m_views.Views();
    ASSERT_EQ(views.size(), 1u);
    const StatusDialogView& v = views[0];
    EXPECT_TRUE(v.visible);
    EXPECT_EQ(v.templateId, CIEFileStatusDlg::IDD_IE_FILE_STATUS);
    EXPECT_EQ(v.fileNameLabel, "File name:");
    EXPECT_EQ(v.fileSizeLabel, "File size:");
    EXPECT_EQ(v.cancelText, "Cancel");
    EXPECT_TRUE(v.cancelEnabled);
    EXPECT_FALSE(v.percentVisible);
    CIEFileStatusDlg dlg(nullptr);
    ASSERT_TRUE(dlg.Create(CIEFileStatusDlg::IDD_IE_FILE_STATUS, nullptr));
    for (int id : {CIEFileStatusDlg::IDC_FILE_NAME, CIEFileStatusDlg::IDC_FILE_SIZE, CIEFileStatusDlg::IDC_STATE})
        EXPECT_TRUE(dlg.IsDlgItemBold(id)) << id;
    EXPECT_FALSE(dlg.IsDlgItemBold(CIEFileStatusDlg::IDC_FILE_NAME_LABEL));
    EXPECT_FALSE(dlg.Create(4711, nullptr));
}

TEST_F(StatusDialog, PortraitScreenTakesTheOtherTemplate) {
    qiv_settings::SetPpcScreen(true);
    Create();
    Finish();
    EXPECT_EQ(m_views.Last().templateId, CIEFileStatusDlg::IDD_IE_FILE_STATUS_PPC);
}

TEST_F(StatusDialog, TextsGoToTheirControlsByCode) {
    Create();
    Text(eStatusCaption, "Export file");
    Text(eStatusFileName, "data.bin");
    Text(eStatusFileSize, "1024 bytes");
    Text(eStatusState, "Uploading...");
    Text(9, "nowhere");
    Finish();
    const StatusDialogView v = m_views.Last();
    EXPECT_EQ(v.caption, "Export file");
    EXPECT_EQ(v.fileName, "data.bin");
    EXPECT_EQ(v.fileSize, "1024 bytes");
    EXPECT_EQ(v.state, "Uploading...");
    EXPECT_EQ(m_parent->IsFinished(), 0);
}

TEST_F(StatusDialog, FinalOrTranslatedAbortMarksTheEnd) {
    // With this translation in place the end is recognised by "Abbruch", even inside a file name,
    // and the English "Abort" no longer counts.
    qiv_text::SetTranslation(CStringW("Abort"), CStringW("Abbruch"));
    struct Case {
        int code;
        const char* text;
        bool finished;
    } cases[] = {
        {eStatusState, "Final", true},    {eStatusState, "Abbruch", true},      {eStatusFileName, "x Abbruch y", true},
        {eStatusState, "Abort", false},   {eStatusState, "Uploading...", false}, {eStatusState, "Waiting ...", false},
    };
    for (const Case& c : cases) {
        // The cases share one parent, so a flag left at 1 would fail the next case that expects
        // false.
        m_parent->m_bFinished = 0;
        Create();
        Text(c.code, c.text);
        Settle();
        EXPECT_EQ(m_parent->IsFinished() != 0, c.finished) << c.text;
    }
}

TEST_F(StatusDialog, TextsBeforeTheDialogShowNothingButTheEndStillCounts) {
    Text(eStatusFileName, "early.bin");  // freed by the handler (the sanitizer build checks the leak)
    Text(eStatusState, "Final");
    Progress(eProgressSteps, 10);
    Create();
    Finish();
    const StatusDialogView v = m_views.Last();
    EXPECT_EQ(v.fileName, "");
    EXPECT_EQ(v.state, "");
    // Ten steps would give an upper bound of 11; the expected 100 shows that the early progress
    // message left the range alone.
    EXPECT_EQ(v.rangeUpper, 100);
    EXPECT_EQ(m_parent->IsFinished(), 1);
    // A thread that has ended takes no more messages: the sender keeps (and frees) its text.
    auto* text = new CStringW("late");
    EXPECT_FALSE(m_status->PostThreadMessage(UM_SET_STATUS_PARAM, eStatusState, reinterpret_cast<std::intptr_t>(text)));
    delete text;
}

// The upper bound is steps + 1, so it is at least 1 even for an empty file, and the position is
// capped at it. The percentages fit position * 100 / upper rounded down: 1024 * 100 / 2037 gives
// 50, and 101800 * 100 / 203601 gives 49, just short of half.
TEST_F(StatusDialog, ProgressRangeAndPercentage) {
    struct Case {
        int steps;
        int done;
        int upper;
        int position;
        const char* percent;
    } cases[] = {
        {0, 1, 1, 1, "100%"},           // an empty file: range 0..1
        {0, 0, 1, 0, "0%"},
        {2036, 1024, 2037, 1024, "50%"},  // 1 MiB: 1048576 / 515 steps, half of the packets done
        {2036, 2048, 2037, 2037, "100%"},  // more packets than steps: the bar stays full
        {203600, 101800, 203601, 101800, "49%"},  // beyond 16 bits the range is kept whole
    };
    Create();
    for (const Case& c : cases) {
        Progress(eProgressSteps, c.steps);
        Progress(eProgressPosition, c.done);
        Settle();
        const StatusDialogView v = m_views.Last();
        EXPECT_EQ(v.rangeLower, 0) << c.steps;
        EXPECT_EQ(v.rangeUpper, c.upper) << c.steps;
        EXPECT_EQ(v.position, c.position) << c.steps;
        EXPECT_EQ(v.percent, c.percent) << c.steps << " " << c.done;
    }
}

TEST_F(StatusDialog, CancelSetsTheFlagsOnceAndDisablesTheButton) {
    Create();
    Press(CIEFileStatusDlg::IDC_CANCEL);
    // The press is handled on the status thread, so the flag is polled for up to 400 * 5 ms = 2 s.
    for (int i = 0; i < 400 && m_parent->m_bCancel == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(m_parent->m_bCancel, 1);
    EXPECT_EQ(Record().bAbort, 1);
    // Clearing both flags by hand makes a second press visible: if the disabled button still
    // reacted, they would be set again.
    m_parent->m_bCancel = 0;
    Record().bAbort = 0;
    Press(CIEFileStatusDlg::IDC_CANCEL);
    Finish();
    EXPECT_EQ(m_parent->m_bCancel, 0);
    EXPECT_EQ(Record().bAbort, 0);
    EXPECT_FALSE(m_views.Last().cancelEnabled);
}

TEST_F(StatusDialog, EmptyTextDisablesCancel) {
    Create();
    // A null text arrives as a zero pointer and disables Cancel, so the press that follows must
    // leave the flag at 0.
    Text(eStatusState, nullptr);
    Press(CIEFileStatusDlg::IDC_CANCEL);
    Finish();
    EXPECT_FALSE(m_views.Last().cancelEnabled);
    EXPECT_EQ(m_parent->m_bCancel, 0);
}

TEST_F(StatusDialog, CancelReachesTheDialogOfTheRunningTransfer) {
    Create();
    // PressTransferCancel() is given no dialog and has to find the running one, so the posted
    // Create() must be handled first. After Finish() there is none left and it returns false.
    Settle();
    EXPECT_TRUE(PressTransferCancel());
    for (int i = 0; i < 400 && m_parent->m_bCancel == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(m_parent->m_bCancel, 1);
    Finish();
    EXPECT_FALSE(PressTransferCancel());
}

}  // namespace
