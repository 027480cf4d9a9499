/*
 * Answers message boxes without showing a window: one service prints to stderr, the other records
 * each box and replies from a queue of prepared answers. Both fall back on the button the flags
 * mark as default. Callers reach the service in force through one process-wide pointer, which a
 * scoped object can swap and later restore.
 */
#include "platform/Dialog.h"

#include <atomic>
#include <cstdio>

#include "platform/Text.h"

namespace qiv_platform {

int DefaultButton(std::uint32_t flags) {
    // Rows are indexed by the MB_TYPEMASK value, so their order must follow the MB_ constants; 0
    // means no such button.
    static const int buttons[][3] = {
        {IDOK, 0, 0},                  // MB_OK
        {IDOK, IDCANCEL, 0},           // MB_OKCANCEL
        {IDABORT, IDRETRY, IDIGNORE},  // MB_ABORTRETRYIGNORE
        {IDYES, IDNO, IDCANCEL},       // MB_YESNOCANCEL
        {IDYES, IDNO, 0},              // MB_YESNO
        {IDRETRY, IDCANCEL, 0},        // MB_RETRYCANCEL
    };
    std::uint32_t set = flags & MB_TYPEMASK;
    if (set >= sizeof buttons / sizeof buttons[0]) return IDOK;
    std::uint32_t marked = (flags & MB_DEFMASK) >> 8;  // MB_DEFBUTTON1..3
    int b = marked < 3 ? buttons[set][marked] : 0;
    // For example, MB_YESNO with the third button marked reads the 0 in its row and gives IDYES.
    return b != 0 ? b : buttons[set][0];  // a mark past the last button means the first
}

const char* IconName(std::uint32_t flags) {
    switch (flags & MB_ICONMASK) {
        case MB_ICONSTOP: return "stop";
        case MB_ICONQUESTION: return "question";
        case MB_ICONEXCLAMATION: return "exclamation";
        case MB_ICONINFORMATION: return "information";
        default: return "";
    }
}

int StderrDialogService::MessageBox(HWND, const std::u16string& text, const std::u16string& caption,
                                    std::uint32_t flags) {
    std::fprintf(stderr, "[%s] %s\n", ToUtf8(caption).c_str(), ToUtf8(text).c_str());
    return DefaultButton(flags);
}

int RecordingDialogService::MessageBox(HWND owner, const std::u16string& text, const std::u16string& caption,
                                       std::uint32_t flags) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_shown.push_back({owner, ToUtf8(text), ToUtf8(caption), flags});
    // The box is recorded before this point, so it is listed whether its answer was queued or
    // defaulted. Queued answers go out first in, first out, unchecked against the buttons in
    // flags.
    if (m_answers.empty()) return DefaultButton(flags);
    int a = m_answers.front();
    m_answers.pop_front();
    return a;
}

void RecordingDialogService::QueueAnswer(int button) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers.push_back(button);
}

std::vector<RecordingDialogService::Shown> RecordingDialogService::Messages() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_shown;
}

void RecordingDialogService::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_shown.clear();
    m_answers.clear();
}

namespace {
// Not owned: an installed service must outlive its use here. Null selects the stderr fallback.
std::atomic<DialogService*> g_service{nullptr};
}

DialogService& CurrentDialogService() {
    static StderrDialogService fallback;
    DialogService* s = g_service.load();
    return s ? *s : fallback;
}

void InstallDialogService(DialogService* service) { g_service.store(service); }

// Scopes must end in reverse order of creation, since each puts back the pointer it found.
ScopedDialogService::ScopedDialogService(DialogService& s) : m_previous(g_service.load()) { InstallDialogService(&s); }
ScopedDialogService::~ScopedDialogService() { InstallDialogService(m_previous); }

}  // namespace qiv_platform
