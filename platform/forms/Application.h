// The application object: title, main form, modal boxes (all through one place a
// test can answer), the default exception display and ending the program.
#pragma once

#include "platform/messages/WinTypes.h"

#include <QString>

#include <exception>
#include <functional>
#include <string>

class QWidget;
class TApplicationWindow;

inline constexpr UINT MB_OKCANCEL = 1;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

enum class BoxIcon { None, Information, Error };

// One modal box as it would be shown.
struct BoxRecord
{
    QString caption;
    QString text;
    bool withCancel = false; // OK only, or OK and Cancel
    BoxIcon icon = BoxIcon::None;
};

enum class TMsgDlgType { mtInformation, mtError };

class TApplication
{
public:
    // Answers a box instead of showing it (tests): returns IDOK or IDCANCEL.
    using BoxAnswer = std::function<int(const BoxRecord&)>;

    QString Title;
    bool ShowMainForm = true; // read once, when Run starts
    std::function<void()> OnMinimize;

    void Initialize() {}
    // Shows the main form when ShowMainForm is set and runs the message loop; returns the exit code.
    // The main form becomes the carrier of the application window.
    int Run(QWidget& mainForm);

    // The application window: the taskbar presence, whose minimize raises OnMinimize.
    TApplicationWindow& Handle();
    // Restores the application when it is minimized (see TApplicationWindow::restore).
    void Restore();

    // The VCL's Application->MessageBox: text and caption are bytes of the system's code page.
    int MessageBox(const std::string& text, const std::string& caption, UINT flags);
    // A message dialog with one OK button: "Information" or "Error" with its icon.
    void MessageDlg(const QString& text, TMsgDlgType type);
    // The default display of an exception that escaped a handler: the message with a
    // full stop, captioned with the title, an error icon and one OK button.
    void ShowException(const std::exception& error);
    // Runs a handler; an exception that escapes it goes to ShowException and the program goes on.
    void guard(const std::function<void()>& handler);

    // Ends the program at once with the exit code.
    [[noreturn]] void Halt(int exitCode);

    // Every box goes through here.
    int showBox(const BoxRecord& box);
    void setBoxAnswer(BoxAnswer answer) { boxAnswer_ = std::move(answer); }

private:
    BoxAnswer boxAnswer_;
};

TApplication& Application();
