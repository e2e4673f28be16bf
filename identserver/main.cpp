// Start-up of the ident server: command line, one instance per user, the application object, its title and the main
// form.
#include "identserver/IdentServer.h"
#include "platform/forms/Application.h"
#include "platform/program/CommandLine.h"
#include "platform/program/SignalBridge.h"
#include "platform/program/SingleInstance.h"
#include "platform/winsock/DescriptorLimit.h"
#include "taskicon/TaskIcon.h"

#include <QApplication>
#include <QSessionManager>

#include <csignal>
#include <cstdio>

int main(int argc, char** argv)
{
    const ProgramDescription program{"ident-server",
                                     "Answers Ident (RFC 1413) queries on TCP port 113 from the system tray."};
    if (const auto exitCode = CheckCommandLine(argc, argv, program))
        return *exitCode;
    // Many waiting connections must not run the process out of descriptors early.
    RaiseDescriptorLimit();
    QApplication qtApplication(argc, argv);

    // A second start brings the running one's window back and ends, before any settings are
    // read or the port is touched.
    SingleInstance instance(QStringLiteral("ident-server"));
    switch (instance.claimInstance()) {
    case SingleInstance::Claim::Running:
        // Said, so that a start from a terminal or a new build is not taken for this one.
        if (const qint64 pid = instance.RunningProcessId())
            std::fprintf(stderr, "ident-server: already running (pid %lld); its window was brought back\n",
                         static_cast<long long>(pid));
        else
            std::fputs("ident-server: already running; its window was brought back\n", stderr);
        return 0;
    case SingleInstance::Claim::NotAnswering:
        std::fputs("ident-server: another ident-server of yours runs but does not answer\n", stderr);
        return 1;
    case SingleInstance::Claim::Claimed:
        break;
    }

    // A signal or the session's end ends the program as closing its window does: the main
    // form's destruction writes the settings, removes the tray icon and gives the router's
    // port back.
    bool ending = false;
    const SignalBridge endSignals({SIGTERM, SIGINT, SIGHUP}, [&ending](int) {
        ending = true;
        QCoreApplication::exit(0);
    });

    Application().Initialize();
    Application().Title = QStringLiteral("Ident Server");
    // What the desktop calls the program: the tray's StatusNotifier item takes its title from
    // the application's name; the menu entry names the desktop file.
    QCoreApplication::setApplicationName(Application().Title);
    QGuiApplication::setDesktopFileName(QStringLiteral("ident-server"));
    TIdentSettings IdentSettings;
    instance.setOnActivate([&IdentSettings] {
        Application().guard([&IdentSettings] { IdentSettings.TaskIcon1Click(IdentSettings.TaskIcon1); });
    });
    // The session asks its programs to save before it ends; the end may come without a close,
    // so the router's port goes back now too (a second at most).
    QObject::connect(&qtApplication, &QGuiApplication::commitDataRequest, &IdentSettings, [&IdentSettings] {
        Application().guard([&IdentSettings] {
            IdentSettings.FormDestroy();
            IdentSettings.releaseRouterPort();
        });
    });
    // A signal while the form was made ends the program before its message loop starts.
    const int exitCode = ending ? 0 : Application().Run(IdentSettings);
    // The form goes next (its end may show a box): later starts are answered, nothing more.
    instance.setOnActivate(nullptr);
    return exitCode;
}
