// The application object on QApplication and QMessageBox.
#include "platform/forms/Application.h"

#include "platform/forms/ApplicationWindow.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

TApplication& Application()
{
    static TApplication application;
    return application;
}

TApplicationWindow& TApplication::Handle()
{
    static TApplicationWindow window;
    return window;
}

void TApplication::Restore()
{
    Handle().restore();
}

int TApplication::Run(QWidget& mainForm)
{
    Handle().attach(mainForm);
    // The main form's close ends the program; a box closed while the main form is hidden
    // (in the tray) must not, as Qt's "last window closed" rule would have it.
    QApplication::setQuitOnLastWindowClosed(false);
    Handle().quitOnClose(true);
    if (ShowMainForm)
        mainForm.show();
    return QApplication::exec();
}

int TApplication::MessageBox(const std::string& text, const std::string& caption, UINT flags)
{
    constexpr std::size_t shownCharacters = 255;
    BoxRecord box;
    box.text = QString::fromLocal8Bit(text.substr(0, shownCharacters));
    box.caption = QString::fromLocal8Bit(caption);
    box.withCancel = (flags & MB_OKCANCEL) != 0;
    return showBox(box);
}

void TApplication::MessageDlg(const QString& text, TMsgDlgType type)
{
    const bool information = type == TMsgDlgType::mtInformation;
    showBox(BoxRecord{information ? QStringLiteral("Information") : QStringLiteral("Error"), text, false,
                      information ? BoxIcon::Information : BoxIcon::Error});
}

void TApplication::ShowException(const std::exception& error)
{
    QString text = QString::fromLocal8Bit(error.what());
    if (!text.endsWith(u'.'))
        text += u'.';
    showBox(BoxRecord{Title, text, false, BoxIcon::Error});
}

void TApplication::guard(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& error) {
        ShowException(error);
    }
}

void TApplication::Halt(int exitCode)
{
    std::fflush(nullptr);
    std::exit(exitCode);
}

int TApplication::showBox(const BoxRecord& box)
{
    if (boxAnswer_)
        return boxAnswer_(box);
    QMessageBox dialog(box.icon == BoxIcon::Information ? QMessageBox::Information
                       : box.icon == BoxIcon::Error     ? QMessageBox::Critical
                                                        : QMessageBox::NoIcon,
                       box.caption, box.text,
                       box.withCancel ? (QMessageBox::Ok | QMessageBox::Cancel) : QMessageBox::Ok,
                       QApplication::activeWindow());
    // The text can be selected and copied: the advice under an error names commands to run.
    dialog.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return dialog.exec() == QMessageBox::Cancel ? IDCANCEL : IDOK;
}
