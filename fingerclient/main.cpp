// The finger client's start-up: command line, the application object, its title, the main form, the message loop.
#include "fingerclient/Finger.h"
#include "platform/forms/Application.h"
#include "platform/program/CommandLine.h"
#include "platform/program/SignalBridge.h"

#include <QApplication>

#include <csignal>

int main(int argc, char** argv)
{
    const ProgramDescription program{"finger-client", "Sends Finger (RFC 1288) queries and shows the answers."};
    if (const auto exitCode = CheckCommandLine(argc, argv, program))
        return *exitCode;
    QApplication qtApplication(argc, argv);
    const SignalBridge endSignals({SIGTERM, SIGINT, SIGHUP}, [](int) { QCoreApplication::exit(0); });
    Application().Initialize();
    Application().Title = QStringLiteral("Finger Client");
    TFingerForm FingerForm;
    return Application().Run(FingerForm);
}
