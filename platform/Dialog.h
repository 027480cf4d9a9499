// Message boxes. The library shows modal messages through one dialog service: the command-line host
// asks on the terminal or prints and takes the default, tests script the answers and record what was
// shown.
#pragma once
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Types.h"

namespace qiv_platform {

// Button sets and icons, numbered as on the controller's platform.
enum : std::uint32_t {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_ABORTRETRYIGNORE = 0x2,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_RETRYCANCEL = 0x5,
    MB_TYPEMASK = 0xF,
    MB_ICONSTOP = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONEXCLAMATION = 0x30,
    MB_ICONINFORMATION = 0x40,
    MB_ICONMASK = 0xF0,
    MB_DEFBUTTON1 = 0x000,
    MB_DEFBUTTON2 = 0x100,
    MB_DEFBUTTON3 = 0x200,
    MB_DEFMASK = 0xF00,
    MB_SYSTEMMODAL = 0x1000,
    MB_TOPMOST = 0x40000,
};
// Results.
enum : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

/// The default button of a button set: the one MB_DEFBUTTON2/3 marks, else the first. What a
/// non-interactive host answers.
int DefaultButton(std::uint32_t flags);
/// "stop", "question", "exclamation", "information" or "" for the icon bits of flags.
const char* IconName(std::uint32_t flags);

/// Where the library's message boxes go. A host installs its own (InstallDialogService,
/// ScopedDialogService); MessageBox may be called from any thread the library runs on.
class DialogService {
public:
    virtual ~DialogService() = default;
    /// Shows a modal message and returns the button pressed (IDOK ...).
    virtual int MessageBox(HWND owner, const std::u16string& text, const std::u16string& caption,
                           std::uint32_t flags) = 0;
};

/// Prints "[Caption] text" to standard error and answers with the default button.
class StderrDialogService final : public DialogService {
public:
    int MessageBox(HWND owner, const std::u16string& text, const std::u16string& caption,
                   std::uint32_t flags) override;
};

/// For tests: records every message and answers from a queue (the default button when empty).
class RecordingDialogService final : public DialogService {
public:
    /// One message as it was shown.
    struct Shown {
        HWND owner;
        std::string text;     // UTF-8
        std::string caption;  // UTF-8
        std::uint32_t flags;
    };
    int MessageBox(HWND owner, const std::u16string& text, const std::u16string& caption,
                   std::uint32_t flags) override;
    /// The button the next message is answered with (answers are used in order).
    void QueueAnswer(int button);
    /// Every message shown so far, in order.
    std::vector<Shown> Messages() const;
    /// Forgets the messages shown and the answers not used.
    void Clear();

private:
    mutable std::mutex m_mutex;
    std::vector<Shown> m_shown;
    std::deque<int> m_answers;
};

/// The service in force (a StderrDialogService unless one was installed).
DialogService& CurrentDialogService();
/// Installs a service for the process; nullptr restores the default.
void InstallDialogService(DialogService* service);

/// Installs a dialog service for the lifetime of the object.
class ScopedDialogService {
public:
    /// Installs s; the destructor puts back the service that was in force before.
    explicit ScopedDialogService(DialogService& s);
    ~ScopedDialogService();
    ScopedDialogService(const ScopedDialogService&) = delete;
    ScopedDialogService& operator=(const ScopedDialogService&) = delete;

private:
    DialogService* m_previous;
};

}  // namespace qiv_platform
